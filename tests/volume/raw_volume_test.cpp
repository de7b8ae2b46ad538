// The platform side: the volume of a path from mountinfo text, file extents, raw I/O bounds.
#include "platform/raw_volume.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/extents.h"
#include "platform/file.h"
#include "volume/volume_fixtures.h"

namespace zk::platform {
namespace {

using test::U16;

// The table covers a prefix that ends inside a component (/mnt/ab must not fall under /mnt/a),
// nested mounts where the longer one wins, and optional fields of varying number before the dash.
// For /mnt/opt the source is only a label and the image comes from the fsname option. The
// malformed last line must not disturb the others.
TEST(MountInfo, LongestMountPointPrefixAndItsDevice) {
#ifdef _WIN32
  GTEST_SKIP() << "mount tables (/proc/self/mountinfo) are POSIX";
#else
  test::ScratchDir dir;
  const auto img = dir / "disk image.img";
  test::WriteFile(img, std::string(4096, '\0'));
  // mountinfo writes a space as the octal escape \040, and the image name contains one on purpose:
  // the device must come back with the space restored.
  const std::string imgEsc = [&] {
    std::string s = img.string(), out;
    for (char c : s) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  }();
  const std::string text =
      "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/does-not-exist rw\n"
      "30 21 0:40 / /mnt/a rw - vfat " +
      imgEsc +
      " rw,fmask=0022\n"
      "31 30 0:41 / /mnt/a/b rw - fuse.fusefat fusefat rw,user_id=0\n"
      "32 21 0:42 / /mnt/with\\040space rw - fuse " +
      imgEsc +
      " rw,allow_other\n"
      "33 21 0:43 / /mnt/opt rw shared:5 master:2 - fuseblk mydev rw,fsname=" +
      imgEsc +
      "\n"
      "garbage line\n";
  struct Case {
    std::string path;
    std::string mountPoint;
    std::string device;
  } cases[] = {
      {"/mnt/a/file", "/mnt/a", img.string()},
      {"/mnt/a", "/mnt/a", img.string()},
      {"/mnt/ab/file", "/", ""},
      {"/mnt/a/b/c", "/mnt/a/b", ""},  // fusefat records no image
      {"/mnt/with space/x", "/mnt/with space", img.string()},
      {"/mnt/opt/x", "/mnt/opt", img.string()},
      {"/etc/passwd", "/", ""},
  };
  for (const Case& c : cases) {
    auto m = FindMount(text, c.path);
    ASSERT_TRUE(m) << c.path;
    EXPECT_EQ(m->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(m->device, c.device) << c.path;
  }
  EXPECT_FALSE(FindMount("", "/x"));
  EXPECT_EQ(FindMount(text, "/mnt/a/b/c")->fsType, "fuse.fusefat");
#endif
}

TEST(MountInfo, TheRunningSystemHasAVolumeForTheBuildTree) {
#ifdef _WIN32
  GTEST_SKIP() << "mount tables are POSIX; Windows volumes are reached by drive paths";
#else
  // The file does not exist, so the lookup has to manage with a path whose last component is
  // missing.
  auto m = MountOfPath(U16(test::BuildDir().string() + "/no such file"));
  ASSERT_TRUE(m);
  // A search that may only match at position 0 is a prefix test.
  EXPECT_EQ(test::BuildDir().string().rfind(m->mountPoint, 0), 0u) << m->mountPoint;
#endif
}

TEST(FileExtents, HolesArePassedOver) {
#ifdef _WIN32
  GTEST_SKIP() << "a file written past its end has no holes on Windows unless it is marked sparse";
#else
  test::ScratchDir dir;
  const auto f = dir / "sparse.bin";
  {
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> block(65536, 0x5A);
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), 65536);
    // Leaves a hole from 65536 up to 4194304, nearly 4 MiB that no extent should map.
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 4 << 20), 65536);
    ::fsync(fd);
    ::close(fd);
  }
  auto file = File::Open(U16(f.string()), OpenMode::kRead);
  ASSERT_TRUE(file);
  auto ext = QueryFileExtents(*file);
  if (!ext) GTEST_SKIP() << "the build tree's file system reports no extents";
  uint64_t mapped = 0;
  for (const FileExtent& e : *ext) {
    mapped += e.length;
    // An extent is in the hole if it starts before the second block and ends more than 64 KiB past
    // the first. The first block's own extent ends at 65536, below the 131072 limit, and so
    // passes.
    const bool inHole = e.logical + e.length > 65536 + 65536 && e.logical < (4u << 20);
    EXPECT_FALSE(inHole) << "extent at " << e.logical << " covers the hole";
  }
  // Exactly the two written blocks, with no rounding or overlap in the reported lengths.
  EXPECT_EQ(mapped, 2u * 65536);
  EXPECT_TRUE(SyncFileSystemOf(U16(f.string())));
#endif
}

TEST(RawVolumeIo, TransfersStayInsideTheImage) {
  test::ScratchDir dir;
  const auto f = dir / "img";
  test::WriteFile(f, std::vector<uint8_t>(8192, 1));
  RawVolume v;
  ASSERT_TRUE(v.Open(f.string()));
  EXPECT_EQ(v.Size(), 8192u);
  std::vector<uint8_t> buf(512, 9);
  // Ends exactly at the last byte, 7680 + 512 = 8192; the next write starts one byte later and is
  // refused whole.
  EXPECT_TRUE(v.WriteAt(8192 - 512, buf.data(), buf.size()));
  EXPECT_FALSE(v.WriteAt(8192 - 511, buf.data(), buf.size()));
  // Offset plus length wraps around to 501 in 64 bits, which would look like a range inside the
  // image if the bound were checked on the sum.
  EXPECT_FALSE(v.WriteAt(UINT64_MAX - 10, buf.data(), buf.size()));
  EXPECT_FALSE(v.ReadAt(8192, buf.data(), 1));
  // A plain write past the end would have grown the file.
  EXPECT_EQ(std::filesystem::file_size(f), 8192u) << "nothing was appended";
  EXPECT_FALSE(v.Open((dir / "missing").string()));
  EXPECT_FALSE(v.Open(dir.path().string())) << "a folder is no raw volume";
}

}  // namespace
}  // namespace zk::platform
