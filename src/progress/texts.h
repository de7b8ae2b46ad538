// The texts of the progress window and of the dialogs, exactly as users see them.
#pragma once

namespace zk::progress {

// The caption of the engine's message boxes and of the cancel confirmation.
inline constexpr char16_t kProductCaption[] = u"ザークセキュリティ ファイル暗号化4";
// The cancel confirmation (OK cancels, Cancel goes on).
inline constexpr char16_t kCancelQuestion[] = u"処理を中断してもよろしいですか？";
// The time-left line; %d is minutes or seconds.
inline constexpr char16_t kMinutesLeft[] = u"残り %d 分";
inline constexpr char16_t kSecondsLeft[] = u"残り %d 秒";
// The overwrite questions: caption and the two lines under the path.
inline constexpr char16_t kOverwriteCaption[] = u"ファイルの上書きの確認";
inline constexpr char16_t kOverwriteLine1[] = u"このフォルダにはファイルが既に存在します。";
inline constexpr char16_t kOverwriteLine2[] = u"ファイルを上書きしますか？";
// The empty-folder question.
inline constexpr char16_t kEmptyFolderCaption[] = u"0バイトのフォルダが存在します";
inline constexpr char16_t kEmptyFolderText[] =
    u"0バイトのフォルダは暗号化できないため、これを除いた状態で暗号化を実行しますがよろしいですか？";
// The file line of a job's progress window before its first file.
inline constexpr char16_t kPreparingFiles[] = u"ファイルを準備しています...";
// The message after the user refused to replace an existing container or program.
inline constexpr char16_t kEncryptionCancelled[] = u"暗号化がキャンセルされました。";
// Button texts, for hosts that draw their own buttons.
inline constexpr char16_t kButtonYes[] = u"はい";
inline constexpr char16_t kButtonOverwriteAll[] = u"すべて上書き";
inline constexpr char16_t kButtonNo[] = u"いいえ";
inline constexpr char16_t kButtonCancel[] = u"キャンセル";
inline constexpr char16_t kButtonOk[] = u"OK";

}  // namespace zk::progress
