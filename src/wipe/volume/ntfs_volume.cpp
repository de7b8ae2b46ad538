// NTFS: mount checks, file records and attributes, directory index lookup, record wiping.
#include <algorithm>
#include <iterator>

#include "platform/byte_order.h"
#include "wipe/volume/volume.h"

namespace zk::volume {

using namespace ntfs;

namespace {

// The names whose type codes $AttrDef must confirm, with their preset codes.
struct KnownAttr {
  const char* name;
  uint32_t type;
};
constexpr KnownAttr kKnownAttrs[] = {
    {"$STANDARD_INFORMATION", 0x10},
    {"$ATTRIBUTE_LIST", 0x20},
    {"$FILE_NAME", 0x30},
    {"$VOLUME_VERSION", 0x40},
    {"$SECURITY_DESCRIPTOR", 0x50},
    {"$VOLUME_NAME", 0x60},
    {"$VOLUME_INFORMATION", 0x70},
    {"$DATA", 0x80},
    {"$INDEX_ROOT", 0x90},
    {"$INDEX_ALLOCATION", 0xA0},
    {"$BITMAP", 0xB0},
    {"$SYMBOLIC_LINK", 0xC0},
    {"$REPARSE_POINT", 0xC0},
};

constexpr std::size_t kAttrDefEntry = 160;
constexpr std::size_t kAttrDefTypeOffset = 0x80;
// System metadata read whole at mount stays below these sizes.
constexpr uint64_t kMaxAttrDefBytes = 1u << 16;
constexpr uint64_t kMaxAttrListBytes = 1u << 18;
constexpr int kMaxIndexDepth = 32;
constexpr char16_t kI30[] = u"$I30";

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Sizes from a signed "clusters per" byte: clusters when positive, else 2^-v bytes.
uint64_t SizeFromClustersPer(int8_t v, uint32_t clusterSize) {
  if (v > 0) return uint64_t{clusterSize} * static_cast<uint64_t>(v);
  if (-v > 31) return 0;
  return uint64_t{1} << (-v);
}

std::u16string ReadName(const uint8_t* p, std::size_t chars) {
  std::u16string s(chars, u'\0');
  for (std::size_t i = 0; i < chars; ++i) s[i] = static_cast<char16_t>(le::Load16(p + 2 * i));
  return s;
}

}  // namespace

NtfsVolume::NtfsVolume(std::shared_ptr<SectorDevice> device, std::u16string root, uint32_t sectorOffset,
                       uint32_t option)
    : VolumeAccess(std::move(device), std::move(root), sectorOffset), option_(option) {
  for (int i = 0; i < 12; ++i) attrTypes_[i] = 0x10u * static_cast<uint32_t>(i + 1);
}

NtfsVolume::~NtfsVolume() = default;

int NtfsVolume::TransferClusters(uint64_t cluster, uint64_t offset, Transfer& desc) {
  const std::size_t wanted = desc.length;
  desc.length = 0;
  if (!device_) return 22;
  const uint32_t bps = IoSectorSize();
  if (cluster > (UINT64_MAX / 2) / clusterSize_) return 22;
  const uint64_t pos = uint64_t{sectorOffset_} * bps + cluster * clusterSize_ + offset;
  if (pos < offset || pos > device_->Size() || wanted > device_->Size() - pos) return 22;
  if (wanted == 0) return 0;
  const uint64_t first = pos / bps, inner = pos % bps;
  const uint64_t count = (inner + wanted + bps - 1) / bps;
  if (count > UINT32_MAX) return 22;
  if (inner == 0 && wanted % bps == 0) {
    bool ok = desc.write ? device_->Write(first, static_cast<uint32_t>(count), bps, desc.buffer)
                         : device_->Read(first, static_cast<uint32_t>(count), bps, desc.buffer);
    if (!ok) return 22;
  } else {
    std::vector<uint8_t> tmp;
    try {
      tmp.resize(count * bps);
    } catch (const std::bad_alloc&) {
      return 12;
    }
    if (!device_->Read(first, static_cast<uint32_t>(count), bps, tmp.data())) return 22;
    if (desc.write) {
      std::memcpy(tmp.data() + inner, desc.buffer, wanted);
      if (!device_->Write(first, static_cast<uint32_t>(count), bps, tmp.data())) return 22;
    } else {
      std::memcpy(desc.buffer, tmp.data() + inner, wanted);
    }
  }
  desc.length = wanted;
  return 0;
}

int NtfsVolume::TransferAttribute(const Record&, const Attribute& attr, uint64_t offset, Transfer& desc) {
  const std::size_t wanted = desc.length;
  desc.length = 0;
  if (attr.resident) {
    // Resident values live inside their record; only reading them is supported here.
    if (desc.write) return kErrUnsupported;
    if (offset >= attr.value.size()) return 0;
    std::size_t n = std::min<std::size_t>(wanted, attr.value.size() - offset);
    std::memcpy(desc.buffer, attr.value.data() + offset, n);
    desc.length = n;
    return 0;
  }
  if (attr.flags & 0x0001) return kErrUnsupported;  // compressed data: neither read nor written
  uint64_t end = offset + wanted;
  if (end < offset) return kErrInvalid;
  if (desc.write) {
    // Writes stay inside the allocation; enlarging an attribute is not supported.
    if (end > attr.allocatedSize) return kErrNoRoom;
  } else {
    if (offset >= attr.dataSize) return 0;
    end = std::min(end, attr.dataSize);
  }
  uint64_t pos = offset;
  uint64_t vcnStart = 0;
  std::size_t done = 0;
  for (const Run& run : attr.runs) {
    if (pos >= end) break;
    const uint64_t runStart = vcnStart * clusterSize_, runEnd = (vcnStart + run.length) * clusterSize_;
    vcnStart += run.length;
    if (pos >= runEnd) continue;
    const uint64_t inRun = pos - runStart;
    const std::size_t n = static_cast<std::size_t>(std::min(end, runEnd) - pos);
    uint8_t* at = desc.buffer + done;
    if (!desc.write && pos >= attr.initializedSize) {
      std::memset(at, 0, n);
    } else if (run.lcn < 0) {
      // A hole reads as zeros and is never written: it has no cluster.
      if (desc.write) return kErrInvalid;
      std::memset(at, 0, n);
    } else {
      std::size_t part = n;
      if (!desc.write && pos + n > attr.initializedSize)
        part = static_cast<std::size_t>(attr.initializedSize - pos);
      Transfer t{desc.write, at, part};
      int r = TransferClusters(static_cast<uint64_t>(run.lcn), inRun, t);
      if (r != 0) return r == 12 ? kErrNoMemory : kErrIo;
      if (part < n) std::memset(at + part, 0, n - part);
    }
    pos += n;
    done += n;
  }
  desc.length = done;
  return pos == end ? 0 : kErrIo;
}

int NtfsVolume::ReadRecordDirect(uint32_t number, uint8_t* buffer) {
  const uint64_t byte = uint64_t{number} * recordSize_;
  Transfer t{false, buffer, recordSize_};
  if (TransferClusters(mftCluster_ + byte / clusterSize_, byte % clusterSize_, t) != 0 ||
      t.length != recordSize_)
    return kErrNoMemory;
  return RemoveFixups(buffer, recordSize_, "FILE", recordSize_) ? 0 : kErrInvalid;
}

int NtfsVolume::ReadRecord(uint32_t number, uint8_t* buffer) {
  if (number == kMftRecord) {
    std::memcpy(buffer, record0_.data(), recordSize_);
    return 0;
  }
  if (!mft_) return kErrInvalid;
  if (recordCount_ != 0 && number >= recordCount_) return kErrInvalid;
  const Attribute* data = FindAttribute(*mft_, kData, u"");
  if (!data) return kErrInvalid;
  Transfer t{false, buffer, recordSize_};
  int r = TransferAttribute(*mft_, *data, uint64_t{number} * recordSize_, t);
  if (r != 0 || t.length != recordSize_) return kErrNoMemory;
  return RemoveFixups(buffer, recordSize_, "FILE", recordSize_) ? 0 : kErrInvalid;
}

int NtfsVolume::WriteRecord(uint32_t number, const uint8_t* buffer) {
  if (!mft_ || number >= recordCount_) return kErrInvalid;
  const Attribute* data = FindAttribute(*mft_, kData, u"");
  if (!data) return kErrInvalid;
  std::vector<uint8_t> out(buffer, buffer + recordSize_);
  if (!InsertFixups(out.data(), out.size())) return kErrInvalid;
  Transfer t{true, out.data(), recordSize_};
  int r = TransferAttribute(*mft_, *data, uint64_t{number} * recordSize_, t);
  if (r != 0 || t.length != recordSize_) return kErrNoMemory;
  return 0;
}

const Attribute* NtfsVolume::FindAttribute(const Record& rec, uint32_t type, const char16_t* name) {
  for (const Attribute& a : rec.attributes)
    if (a.type == type && (!name || a.name == name)) return &a;
  return nullptr;
}

int NtfsVolume::ParseAttributes(const uint8_t* buf, uint32_t number, Record& rec,
                                const ListEntryFilter* only) {
  const std::size_t size = recordSize_;
  std::size_t off = le::Load16(buf + kRecFirstAttr);
  if (off < 0x18 || off >= size) return kErrInvalid;
  while (off + 8 <= size - 4) {
    const uint8_t* a = buf + off;
    const uint32_t type = le::Load32(a), len = le::Load32(a + 4);
    if (type == kEndOfAttributes || type == 0 || len == 0) break;
    if (len < 0x18 || len > size - 4 - off) break;
    Attribute attr;
    attr.type = type;
    attr.resident = a[8] == 0;
    const std::size_t nameLen = a[9], nameOff = le::Load16(a + 0x0A);
    if (nameLen && nameOff + 2 * nameLen > len) return kErrInvalid;
    attr.name = ReadName(a + nameOff, nameLen);
    attr.flags = le::Load16(a + 0x0C);
    attr.instance = le::Load16(a + 0x0E);
    off += len;
    if (only) {
      bool wanted = false;
      for (const auto& w : only->wants)
        if (w.type == attr.type && w.name == attr.name && w.instance == attr.instance) wanted = true;
      if (!wanted) continue;
    }
    uint64_t firstVcn = 0;
    if (attr.resident) {
      const uint32_t vlen = le::Load32(a + 0x10);
      const std::size_t voff = le::Load16(a + 0x14);
      if (voff > len || vlen > len - voff) return kErrInvalid;
      attr.value.assign(a + voff, a + voff + vlen);
      attr.indexed = a[0x16] != 0;
    } else {
      if (len < 0x40) return kErrInvalid;
      firstVcn = le::Load64(a + 0x10);
      attr.lastVcn = le::Load64(a + 0x18);
      const std::size_t runOff = le::Load16(a + 0x20);
      attr.compressionUnit = le::Load16(a + 0x22);
      attr.allocatedSize = le::Load64(a + 0x28);
      attr.dataSize = le::Load64(a + 0x30);
      attr.initializedSize = le::Load64(a + 0x38);
      if ((attr.flags & 0x0001) && len >= 0x48) attr.compressedSize = le::Load64(a + 0x40);
      if (runOff >= len) return kErrInvalid;
      // An extent of an attribute already held extends its runs.
      Attribute* held = nullptr;
      for (Attribute& h : rec.attributes)
        if (h.type == attr.type && h.name == attr.name && !h.resident) held = &h;
      std::vector<Run>& runs = held ? held->runs : attr.runs;
      if (DecodeRunList(a + runOff, len - runOff, firstVcn, attr.lastVcn, runs) != 0) return kErrInvalid;
      if (held) {
        held->lastVcn = std::max(held->lastVcn, attr.lastVcn);
        continue;
      }
      if (firstVcn != 0) return kErrInvalid;
    }
    // Keep attributes ordered by type, then name, so lookups see them in record order.
    auto at = std::upper_bound(rec.attributes.begin(), rec.attributes.end(), attr,
                               [](const Attribute& x, const Attribute& y) {
                                 return x.type != y.type ? x.type < y.type : x.name < y.name;
                               });
    rec.attributes.insert(at, std::move(attr));
  }
  (void)number;
  return 0;
}

int NtfsVolume::ReadAttributeValue(const Record& rec, const Attribute& attr, std::vector<uint8_t>& out,
                                   uint64_t limit) {
  const uint64_t size = attr.resident ? attr.value.size() : attr.dataSize;
  if (size > limit || size > device_->Size()) return kErrInvalid;
  out.assign(size, 0);
  Transfer t{false, out.data(), out.size()};
  int r = TransferAttribute(rec, attr, 0, t);
  if (r != 0) return r;
  out.resize(t.length);
  return 0;
}

int NtfsVolume::MergeAttributeList(Record& rec) {
  const Attribute* list = FindAttribute(rec, kAttributeList, nullptr);
  if (!list) return 0;
  std::vector<uint8_t> bytes;
  int r = ReadAttributeValue(rec, *list, bytes, kMaxAttrListBytes);
  if (r != 0) return r;
  // Group the entries that live in other records by record, each read once.
  std::vector<std::pair<uint32_t, ListEntryFilter>> others;
  for (std::size_t off = 0; off + 0x1A <= bytes.size();) {
    const uint8_t* e = bytes.data() + off;
    const uint16_t len = le::Load16(e + 4);
    if (len < 0x1A || len > bytes.size() - off) break;
    const std::size_t nameLen = e[6], nameOff = e[7];
    if (nameLen && nameOff + 2 * nameLen > len) return kErrInvalid;
    const uint64_t ref = le::Load64(e + 0x10) & 0xFFFFFFFFFFFFull;
    off += len;
    if (ref > UINT32_MAX) return kErrInvalid;
    const auto number = static_cast<uint32_t>(ref);
    if (number == rec.number) continue;
    ListEntryFilter::Want w{le::Load32(e), ReadName(e + nameOff, nameLen), le::Load16(e + 0x18)};
    auto it = std::find_if(others.begin(), others.end(), [&](const auto& p) { return p.first == number; });
    if (it == others.end()) {
      if (others.size() >= 4096) return kErrInvalid;
      others.push_back({number, ListEntryFilter{}});
      it = others.end() - 1;
    }
    it->second.wants.push_back(std::move(w));
  }
  std::vector<uint8_t> buf(recordSize_);
  for (auto& [number, filter] : others) {
    if (std::find(rec.merged.begin(), rec.merged.end(), number) != rec.merged.end()) continue;
    int rr = ReadRecord(number, buf.data());
    if (rr != 0 && !mft_) rr = ReadRecordDirect(number, buf.data());
    if (rr != 0) return rr;
    if ((le::Load64(buf.data() + kRecBaseRecord) & 0xFFFFFFFFFFFFull) != rec.number) return kErrInvalid;
    rr = ParseAttributes(buf.data(), number, rec, &filter);
    if (rr != 0) return rr;
    rec.merged.push_back(number);
  }
  return 0;
}

int NtfsVolume::OpenRecord(Record& rec, uint32_t number) {
  rec = Record{};
  rec.number = number;
  rec.buffer.assign(recordSize_, 0);
  int r = ReadRecord(number, rec.buffer.data());
  if (r != 0) r = ReadRecordDirect(number, rec.buffer.data());
  if (r != 0) return r;
  rec.sequence = le::Load16(rec.buffer.data() + kRecSequence);
  r = ParseAttributes(rec.buffer.data(), number, rec, nullptr);
  if (r != 0) return r;
  return MergeAttributeList(rec);
}

bool NtfsVolume::CheckAttrDef(const std::vector<uint8_t>& defs) {
  for (std::size_t off = 0; off + kAttrDefEntry <= defs.size(); off += kAttrDefEntry) {
    const uint8_t* d = defs.data() + off;
    const uint32_t type = le::Load32(d + kAttrDefTypeOffset);
    if (type == 0) break;
    std::u16string name = ReadName(d, 64);
    name.resize(std::min(name.size(), name.find(u'\0')));
    for (std::size_t k = 0; k < std::size(kKnownAttrs); ++k) {
      std::u16string known(kKnownAttrs[k].name, kKnownAttrs[k].name + std::strlen(kKnownAttrs[k].name));
      if (name != known) continue;
      if (type != kKnownAttrs[k].type) return false;
      attrTypes_[std::min<std::size_t>(k, 11)] = type;
    }
  }
  return true;
}

int NtfsVolume::Mount(const uint8_t* boot) {
  mounted_ = false;
  uint8_t own[512];
  if (!boot) {
    ClearGeometry();
    if (!ReadBootSector(own)) return -1;
    boot = own;
  }
  if (std::memcmp(boot + 3, "NTFS", 4) != 0) return 0;
  kind_ = VolumeKind::kNtfs;
  std::memcpy(typeName_, "NTFS", 5);
  bytesPerSector_ = le::Load16(boot + 0x0B);
  sectorsPerTrack_ = le::Load16(boot + 0x18);
  heads_ = le::Load16(boot + 0x1A);
  hiddenSectors_ = le::Load32(boot + 0x1C);
  serialNumber_ = le::Load64(boot + 0x48);
  firstDataSector_ = 1;
  const uint64_t total = le::Load64(boot + 0x28);
  const uint32_t spc = boot[0x0D];
  mftCluster_ = le::Load64(boot + 0x30);
  mirrorCluster_ = le::Load64(boot + 0x38);
  // Fields that do not fit what this reader handles are refused: sector sizes other than
  // 256 to 4096, cluster sizes that are not powers of two, more than 2^32 sectors, MFT
  // clusters beyond 31 bits, record and index block sizes outside 512 bytes to 64 KiB.
  if (bytesPerSector_ < 256 || bytesPerSector_ > 4096 || !PowerOfTwo(bytesPerSector_)) return 0;
  if (spc == 0 || spc > 128 || !PowerOfTwo(spc)) return 0;
  if (total == 0 || total > UINT32_MAX) return 0;
  if (mftCluster_ > 0x7FFFFFFF || mirrorCluster_ > 0x7FFFFFFF) return 0;
  sectorsPerCluster_ = spc;
  clusterSize_ = bytesPerSector_ * spc;
  bytesPerCluster_ = clusterSize_;
  totalSectors_ = static_cast<uint32_t>(total);
  endSector_ = hiddenSectors_ + totalSectors_;
  clusterCount_ = totalSectors_ / sectorsPerCluster_;
  const uint64_t rec = SizeFromClustersPer(static_cast<int8_t>(boot[0x40]), clusterSize_);
  const uint64_t idx = SizeFromClustersPer(static_cast<int8_t>(boot[0x44]), clusterSize_);
  if (rec < 512 || rec > 65536 || rec % kFixupStride != 0) return 0;
  if (idx < 512 || idx > 65536 || idx % kFixupStride != 0) return 0;
  recordSize_ = static_cast<uint32_t>(rec);
  indexBlockSize_ = static_cast<uint32_t>(idx);

  record0_.assign(std::max(recordSize_, clusterSize_), 0);
  Transfer t{false, record0_.data(), recordSize_};
  if (TransferClusters(mftCluster_, 0, t) != 0 ||
      !RemoveFixups(record0_.data(), recordSize_, "FILE", recordSize_))
    return 0;

  auto fail = [this] {
    mft_.reset();
    mftMirr_.reset();
    bitmap_.reset();
    clusterBitmap_.clear();
    mftBitmap_.clear();
    recordBits_.clear();
    upcase_.clear();
    return 0;
  };
  auto open = [this](uint32_t n) -> std::unique_ptr<Record> {
    auto r = std::make_unique<Record>();
    return OpenRecord(*r, n) == 0 ? std::move(r) : nullptr;
  };
  {
    // $MFT is opened before any other record is read through its $DATA.
    auto m = open(kMftRecord);
    if (!m || !FindAttribute(*m, kData, u"")) return fail();
    mft_ = std::move(m);
  }
  const Attribute* mftData = FindAttribute(*mft_, kData, u"");
  recordCount_ = mftData->dataSize / recordSize_;
  if (recordCount_ == 0 || recordCount_ > 0x7FFFFFFF) return fail();
  mftMirr_ = open(kMftMirrRecord);
  bitmap_ = open(kBitmapRecord);
  if (!mftMirr_ || !bitmap_) return fail();

  std::vector<uint8_t> bytes;
  Record upcase;
  if (OpenRecord(upcase, kUpCaseRecord) != 0) return fail();
  const Attribute* ud = FindAttribute(upcase, kData, u"");
  if (!ud) return fail();
  bytes.assign(512, 0);
  Transfer ut{false, bytes.data(), bytes.size()};
  if (TransferAttribute(upcase, *ud, 0, ut) != 0) return fail();
  upcase_.resize(ut.length / 2);
  for (std::size_t i = 0; i < upcase_.size(); ++i) upcase_[i] = le::Load16(bytes.data() + 2 * i);

  Record attrDef;
  if (OpenRecord(attrDef, kAttrDefRecord) != 0) return fail();
  const Attribute* ad = FindAttribute(attrDef, kData, u"");
  if (!ad || ReadAttributeValue(attrDef, *ad, bytes, kMaxAttrDefBytes) != 0 || !CheckAttrDef(bytes))
    return fail();

  Record vol;
  if (OpenRecord(vol, kVolumeRecord) != 0) return fail();
  const Attribute* vi = FindAttribute(vol, kVolumeInformation, nullptr);
  if (!vi || !vi->resident || vi->value.size() < 10) return fail();
  version_ = static_cast<uint16_t>(vi->value[8] * 256 + vi->value[9]);

  recordBits_.assign((recordCount_ + 7) / 8, 0);
  const Attribute* cb = FindAttribute(*bitmap_, kData, u"");
  const Attribute* mb = FindAttribute(*mft_, kBitmap, nullptr);
  if (!cb || !mb) return fail();
  if (ReadAttributeValue(*bitmap_, *cb, clusterBitmap_, device_->Size()) != 0) return fail();
  if (ReadAttributeValue(*mft_, *mb, mftBitmap_, device_->Size()) != 0) return fail();
  mounted_ = true;
  return 1;
}

bool NtfsVolume::VisitIndexEntries(const Record& dir, const uint8_t* p, std::size_t len, int depth,
                                   const std::u16string& name, uint32_t& found, std::vector<uint64_t>& seen) {
  if (depth > kMaxIndexDepth) return false;
  const Attribute* alloc = nullptr;
  for (std::size_t off = 0; off + 0x10 <= len;) {
    const uint8_t* e = p + off;
    const uint16_t elen = le::Load16(e + 8), klen = le::Load16(e + 0x0A);
    const uint16_t flags = le::Load16(e + 0x0C);
    if (elen < 0x10 || elen > len - off) return false;
    if (flags & 0x01) {
      // The sub-node holds the names that sort before this entry; it is visited first.
      if (elen < 0x18) return false;
      const uint64_t vcn = le::Load64(e + elen - 8);
      if (std::find(seen.begin(), seen.end(), vcn) == seen.end()) {
        seen.push_back(vcn);
        if (!alloc) alloc = FindAttribute(dir, kIndexAllocation, kI30);
        if (!alloc || vcn > UINT32_MAX) return false;
        // Index VCNs count clusters, or 512-byte blocks when a block is smaller than a cluster.
        const uint64_t unit = indexBlockSize_ >= clusterSize_ ? clusterSize_ : 512;
        std::vector<uint8_t> block(indexBlockSize_);
        Transfer t{false, block.data(), block.size()};
        if (TransferAttribute(dir, *alloc, vcn * unit, t) != 0 || t.length != block.size()) return false;
        if (!RemoveFixups(block.data(), block.size(), "INDX", indexBlockSize_)) return false;
        const std::size_t hdr = 0x18;
        const uint32_t first = le::Load32(block.data() + hdr), used = le::Load32(block.data() + hdr + 4);
        if (first < 0x10 || used > block.size() - hdr || first > used) return false;
        if (VisitIndexEntries(dir, block.data() + hdr + first, used - first, depth + 1, name, found, seen))
          return true;
      }
    }
    if (flags & 0x02) break;  // the last entry carries no name
    if (klen >= 0x42 && 0x10u + klen <= elen) {
      const uint8_t* key = e + 0x10;
      const std::size_t chars = key[0x40];
      const uint8_t space = key[0x41];
      if (space != 2 && 0x42 + 2 * chars <= klen && chars == name.size() &&
          ReadName(key + 0x42, chars) == name) {
        found = static_cast<uint32_t>(le::Load64(e));
        return true;
      }
    }
    off += elen;
  }
  return false;
}

uint32_t NtfsVolume::FindInDirectory(const Record& dir, const std::u16string& name) {
  const Attribute* root = FindAttribute(dir, kIndexRoot, kI30);
  if (!root || !root->resident || root->value.size() < 0x20) return 0;
  const uint8_t* v = root->value.data();
  const std::size_t hdr = 0x10;
  const uint32_t first = le::Load32(v + hdr), used = le::Load32(v + hdr + 4);
  if (first < 0x10 || used > root->value.size() - hdr || first > used) return 0;
  uint32_t found = 0;
  std::vector<uint64_t> seen;
  return VisitIndexEntries(dir, v + hdr + first, used - first, 0, name, found, seen) ? found : 0;
}

bool NtfsVolume::WipeFileRecord(uint32_t n, std::vector<uint8_t>& buffer, uint8_t fill, int times) {
  buffer.resize(recordSize_);
  for (int k = 0; k < times; ++k) {
    BuildEmptyRecord(buffer.data(), recordSize_, fill);
    if (WriteRecord(n, buffer.data()) != 0) return false;
    FlushDevice();
  }
  FlushDevice();
  return true;
}

bool NtfsVolume::RemoveEntry(const std::u16string& path, bool del) {
  if (!mounted_ || !mft_) return false;
  std::vector<std::u16string> parts;
  if (!SplitBelowRoot(path, parts)) return false;
  uint32_t current = kRootRecord;
  for (const std::u16string& part : parts) {
    Record dir;
    if (OpenRecord(dir, current) != 0) return false;
    current = FindInDirectory(dir, part);
    // The file system's own records, and what lies below them ($Extend), are never
    // overwritten, whatever name leads there.
    if (current < kFirstUserRecord || current >= recordCount_) return false;
  }
  std::vector<uint8_t> buffer(recordSize_);
  bool result = true;
  if (del) {
    const int32_t attrs = deleter().Attributes(path);
    if (attrs < 0) return false;
    result = (attrs & 0x10) ? deleter().RemoveDirectory(path) : deleter().DeleteFile(path);
    FlushDevice();
  }
  if (result) {
    WipeFileRecord(current, buffer, 0, 10);
  }
  FlushDevice();
  return result;
}

}  // namespace zk::volume
