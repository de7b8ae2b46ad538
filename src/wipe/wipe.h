// Secure wiping of files and folder trees: contents overwritten in place (or cluster by
// cluster on the raw volume for files the file system keeps sparse or compressed), the file
// cut to zero length, renamed on NTFS, removed, and what the FAT or NTFS volume keeps of the
// removed name overwritten by the volume layer.
//
// When the raw volume cannot be reached (no access to the device, an unknown file system, a
// network or FUSE mount that does not name its image) the contents are still overwritten and
// the file truncated, renamed and removed through the file system; only the raw scrub is
// skipped, and the report says so.
//
// The choices and the callers' state are process-wide and unguarded: one wipe at a time, called
// on one thread. Within a wipe of a folder tree the files may be wiped on several threads at
// once (wipe/file_queue.h); the walk, the folders, progress windows and the report stay on the
// calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/raw_volume.h"

namespace zk::wipe {

// ---- Methods -----------------------------------------------------------------------------

// One step of a method: a pattern (0x00, 0xFF, kRandomPattern, or any other byte value) and
// how many passes write it (0 or less writes nothing).
inline constexpr int kRandomPattern = -1;
struct WipeStep {
  int pattern;
  int repeat;
};

// One method: up to seven steps in order.
struct WipeMethod {
  int stepCount;
  std::array<WipeStep, 7> steps;
};

// The ten methods, numbered 1 to 10 (index 0 is method 1).
inline constexpr int kWipeMethodCount = 10;
extern const std::array<WipeMethod, kWipeMethodCount> WipeMethodTable;

// The method used when the setting "wipe-method" is unset or out of range: method 1, which
// overwrites one cluster in three (a speed trade; see the README).
inline constexpr int kDefaultWipeMethod = 1;

// The method in force (1..10): the last SetWipeMethod, else the setting, else 1.
int CurrentWipeMethod();
// Chooses the method for the following wipes; false (nothing changed) outside 1..10.
bool SetWipeMethod(int method);

// Total passes of a method (the sum of its repeats); 0 for an unknown method.
int WipePassCount(int method);

// ---- Pass writing ------------------------------------------------------------------------

// Where WritePasses writes: a file through the file system, or the raw volume at a byte
// offset. Writes continue at the current position; Skip moves it by a signed distance.
class PassTarget {
 public:
  virtual ~PassTarget() = default;
  virtual bool Write(const uint8_t* data, std::size_t n) = 0;
  virtual bool Skip(int64_t distance) = 0;
  // One unit of a pass: its start relative to where the pass starts, and its length.
  struct Unit {
    uint64_t offset;
    uint32_t length;
  };
  // Writes the units of one pass from data, with a Skip over each gap, and leaves the
  // position behind the last unit; the bytes between the units stay as they are.
  bool WriteUnits(const uint8_t* data, const Unit* units, std::size_t count);
  // Hands what was written so far to the device and waits for it; true where there is
  // nothing to hand over.
  virtual bool Sync() { return true; }
};

// Size of each pattern buffer, and so the largest unit one write moves.
inline constexpr std::size_t kPatternBufferSize = 0x10000;
// Largest piece of a file written by one WritePasses call.
inline constexpr uint64_t kOverwritePiece = 0xC00000;

// Writes every pass of the method in force over the next length bytes of target: each pass
// after the first starts by moving back by length, so all passes cover the same bytes; the
// skipping methods (1 and 2) pass over 2 or 1 current cluster sizes after each unit of at
// most one cluster. Each pass is handed to the device (target.Sync) before the next starts,
// so that the passes reach it in their order. Creates the pattern buffers on first use. False
// when a write or a sync fails. covered (may be null) gets the bytes the passes wrote over.
bool WritePasses(PassTarget& target, uint32_t length, uint64_t* covered = nullptr);
// Releases the pattern buffers (the counterpart of WritePasses with no handle and length 0).
void ReleasePatternBuffers();
// Whether the pattern buffers exist.
bool PatternBuffersExist();

// The bytes per cluster that the skipping methods use: set by OverwriteFile from the volume
// of the file it overwrites; 0 (nothing skipped) until then.
uint32_t CurrentClusterSize();
void SetCurrentClusterSize(uint32_t bytes);

// ---- Report ------------------------------------------------------------------------------

// What one wipe did, summed over the entries it met.
struct WipeReport {
  uint32_t files = 0;                 // files met (links not included)
  uint32_t overwritten = 0;           // files whose contents were overwritten in place
  uint32_t clusterMapped = 0;         // files overwritten cluster by cluster on the raw volume
  uint32_t renamed = 0;               // entries given ten random names before removal
  uint32_t removed = 0;               // files and folders removed
  uint32_t links = 0;                 // symbolic links removed as links (never followed)
  uint32_t scrubbed = 0;              // removals whose slots or record were overwritten on the volume
  uint32_t rawSkipped = 0;            // removals done through the file system only
  uint32_t failed = 0;                // entries left in place (whole or in part)
  uint32_t linked = 0;                // files with other names (hard links): left alone, or with
                                      // linkedToo wiped (the other names stay as empty files)
  uint32_t mounts = 0;                // mount points inside the tree, left alone with what is below
  uint64_t bytesTotal = 0;            // sizes of the files met, summed
  uint64_t bytesCovered = 0;          // bytes of those files that the passes wrote over
  bool cancelled = false;             // the user stopped the wipe through its progress window
  int volumeKind = 0;                 // the last volume object's kind (1, 4, 11 FAT; 7 NTFS), 0 none
  std::u16string problem;             // the first failure, else the first raw-scrub skip: "path: reason"
  bool problemIsInformation = false;  // problem holds a skip, which a failure replaces

  // Records a failure; the first one is kept as the problem text.
  void Note(std::u16string_view path, std::string_view reason);
  // Records what was done in another way than asked (a raw scrub skipped, an overwrite in
  // place instead of on the raw volume); kept only while no failure is known.
  void Inform(std::u16string_view path, std::string_view reason);
  // Adds what a later part of the same wipe did (a file wiped on another thread), as if it
  // had been recorded here in the same order.
  void Fold(const WipeReport& later);
};

// ---- The wipe ----------------------------------------------------------------------------

// Longest path the wipe takes, in UTF-16 code units including a terminating zero: longer
// paths are refused (reported and left as they are).
inline constexpr std::size_t kMaxWipePath = 260;

// Destroys the file or folder tree at path (no trailing separator). pattern: the name
// pattern applied in every folder ("*.*" and "*" match every name; '?' one character, '*'
// any run, ASCII letters compared without case). wipe 0 visits the same entries and changes
// nothing. removeTop 1 removes the folder named by path at the end (subfolders get 0 and are
// removed by their parent's pass). Returns 1 when the walk ran (0 when a listing could not be
// opened, and for a single file, whose removal empties the folder pass), or, for a missing
// path, 1 with wipe set and 0 without. report (may be null) collects what was done.
// The walk never leaves the mounted file system of path: a mount point below it is reported
// and left alone. Files with other names (hard links) are handled as the options say.
int32_t WipePath(std::u16string_view path, std::u16string_view pattern, int32_t wipe, int32_t removeTop,
                 WipeReport* report = nullptr);

// Files from this size on get a progress window when the front end asks for progress.
inline constexpr uint64_t kProgressMinimum = 64ull << 20;

// Choices of the front ends for the following wipes (process-wide, like the method).
struct WipeOptions {
  // Files with other names are wiped too: their data is overwritten for every name and the
  // other names stay as empty files (counted in the report). Off: such a file is left
  // untouched and reported. On for the engines' own wipes of a source they have just
  // encrypted or restored, whose data lives on in the result; `zark wipe` turns it off unless
  // asked, since there the data would be gone under every name.
  bool linkedToo = true;
  // Files of at least progressMinimum bytes get a progress window, whose cancel stops the
  // wipe (the file being overwritten stays, partly overwritten, under its name).
  bool progress = false;
  uint64_t progressMinimum = kProgressMinimum;
};
void SetWipeOptions(const WipeOptions& options);
WipeOptions CurrentWipeOptions();

// Wipes one listed entry of a folder (a folder is passed over; a link is removed as a link).
void WipeFoundFile(const platform::DirEntry& entry, const std::u16string& name, int32_t wipe);

// Overwrites the file in place with the method in force (its last byte first, then pieces of
// at most kOverwritePiece), flushes, cuts it to zero length written through to the disk, and
// removes it with ScrubAndRemove. The file stays whole when its volume's cluster size is
// unknown or it cannot be opened for writing; a failed write leaves it partly overwritten.
void OverwriteFile(const std::u16string& name, uint64_t size);

// Overwrites the allocated runs of a sparse or compressed file on the raw volume (holes passed
// over) and removes it. 0 when it found nothing to write there (the caller then overwrites in
// place), 1 when it wrote the runs and removed the file.
int WipeByClusterMap(const std::u16string& name);

// Writes WritePasses over every allocated run of file on volume (a closed volume: nothing is
// written, found is still set). found: some run lies on the volume; complete: the whole map
// was read. False when the map cannot be had or a run cannot be written on the volume as
// plain bytes (compressed, inline or beyond its end).
bool OverwriteFileClusters(platform::RawVolume& volume, uint32_t clusterBytes, const platform::File& file,
                           bool& found, bool& complete);

// Removes the file or folder through the volume layer: on NTFS after ten renames to random
// names of the same shape (each file cut to zero again after its rename); on FAT as it is. The
// volume layer deletes it and overwrites its slots or record. When no volume object can be
// made, the entry is renamed and removed through the file system and the report notes that
// the raw scrub was skipped. True when the entry is gone.
bool ScrubAndRemove(const std::u16string& name);

// The counterpart of peeking the thread's message queue: this platform has no queue, so it
// only yields the processor count + 1 times.
void PeekIdle(int count);

}  // namespace zk::wipe
