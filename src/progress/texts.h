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
// Job captions and the fixed file lines of the engines' progress windows.
inline constexpr char16_t kEncryptingCaption[] = u"暗号化処理中...";
inline constexpr char16_t kDecryptingCaption[] = u"復号化処理中...";
inline constexpr char16_t kBuildingProgramCaption[] = u"自己復号ファイル作成中...";
// The same for a personalised program: the caption starts with a space.
inline constexpr char16_t kBuildingPersonalisedCaption[] = u" 自己復号ファイル作成中...";
inline constexpr char16_t kFinishingText[] = u"処理を完了しています...";
// The engines' messages; %s is the item the message is about.
inline constexpr char16_t kErrorCaption[] = u"エラー";
inline constexpr char16_t kNotFoundFormat[] = u"｢%s｣を見つかりません。";
inline constexpr char16_t kCannotReadText[] = u"ファイルを読むことができません。";
inline constexpr char16_t kDecryptionCancelled[] = u"復号化がキャンセルされました。";
inline constexpr char16_t kDisguiseMissingText[] =
    u"偽装用のJPEGファイルが見つからないため、暗号化処理を中断します。";
inline constexpr char16_t kUnreadableItemFormat[] =
    u"%sに不正な文字が含まれていたり、読み取り権限がない為、暗号化が出来ません。";
inline constexpr char16_t kNameTooLongFormat[] = u"%sはパス名が長すぎるため、暗号化が出来ません。";
inline constexpr char16_t kDeletionStoppedText[] =
    u"暗号化できないデータが含まれていたため、元データの削除を中止しました。";
inline constexpr char16_t kSplitTooSmallText[] =
    u"分割サイズが偽装用のJPEGファイルより小さいため、暗号化が出来ません。";
// Restored files that are not written, and names that are not restored.
inline constexpr char16_t kWriteLinkFormat[] = u"｢%s｣はシンボリックリンクを通るため書き込みません。";
inline constexpr char16_t kWriteNotFileFormat[] = u"｢%s｣は通常のファイルではないため書き込みません。";
inline constexpr char16_t kCannotWriteFormat[] = u"｢%s｣に書き込むことができません。";
inline constexpr char16_t kControlNameFormat[] = u"｢%s｣は名前に制御文字を含むため復元できません。";
// Button texts, for hosts that draw their own buttons.
inline constexpr char16_t kButtonYes[] = u"はい";
inline constexpr char16_t kButtonOverwriteAll[] = u"すべて上書き";
inline constexpr char16_t kButtonNo[] = u"いいえ";
inline constexpr char16_t kButtonCancel[] = u"キャンセル";
inline constexpr char16_t kButtonOk[] = u"OK";

}  // namespace zk::progress
