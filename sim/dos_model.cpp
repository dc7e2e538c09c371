#include "sim/dos_model.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sim/exit_status.h"
#include "sim/machine.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperName(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = Upper(c);
  return u;
}

// Characters DOS accepts in a file name besides letters and digits.
bool NameChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// 0 when name is a plain 8.3 file name of the current folder, else the DOS
// error code the model answers with.
uint16_t CheckName(const std::string& name) {
  if (name.empty()) return doserr::kFileNotFound;
  size_t dot = name.find('.');
  if (dot == 0) return doserr::kPathNotFound;  // leading dot, "." and ".." among them
  for (unsigned char c : name)
    if (c != '.' && !NameChar(c)) return doserr::kPathNotFound;
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext.find('.') != std::string::npos) return doserr::kPathNotFound;
  if (base.size() > 8 || ext.size() > 3) return doserr::kPathNotFound;
  return 0;
}

}  // namespace

DosModel::DosModel(uint8_t* memory, TextScreen& screen) : memory_(memory), screen_(screen) {
  setTail("");
}

DosModel::~DosModel() {
  closeAll();
  removeTempDrive();
}

void DosModel::removeTempDrive() {
  if (tempDrive_ && !drive_.empty()) {
    std::error_code ec;
    fs::remove_all(drive_, ec);
  }
  tempDrive_ = false;
  drive_.clear();
}

void DosModel::setDrive(const std::string& dir) {
  closeAll();
  removeTempDrive();
  drive_ = dir;
}

const std::string& DosModel::drive() {
  if (drive_.empty()) {
    std::string templ = (fs::temp_directory_path() / "promburn-drive-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary drive folder");
    drive_ = buf.data();
    tempDrive_ = true;
  }
  return drive_;
}

uint16_t DosModel::resolve(const char* name, std::string* hostPath, bool* exists, bool* regular) {
  std::string n = name == nullptr ? "" : name;
  if (uint16_t e = CheckName(n)) return e;
  const std::string& dir = drive();
  std::string want = UpperName(n);
  // DOS ignores a trailing dot: "NAME." is "NAME".
  if (!want.empty() && want.back() == '.') want.pop_back();
  std::string best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    if (UpperName(file) != want) continue;
    // Prefer the exact spelling, else the first in name order, so the choice
    // does not depend on the folder's listing order.
    if (file == n) {
      best = file;
      break;
    }
    if (best.empty() || file < best) best = file;
  }
  *exists = !best.empty();
  *regular = false;
  if (*exists) {
    *hostPath = (fs::path(dir) / best).string();
    struct stat st;
    *regular = lstat(hostPath->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  } else {
    *hostPath = (fs::path(dir) / want).string();
  }
  return 0;
}

void DosModel::addFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path;
  bool exists = false, regular = false;
  if (resolve(name.c_str(), &path, &exists, &regular) != 0)
    throw std::runtime_error("not a DOS file name: " + name);
  if (exists && !regular) throw std::runtime_error("not a regular file: " + path);
  if (!exists) path = (fs::path(drive()) / name).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::optional<std::vector<uint8_t>> DosModel::findFile(const std::string& name) {
  std::string path;
  bool exists = false, regular = false;
  if (resolve(name.c_str(), &path, &exists, &regular) != 0 || !exists || !regular)
    return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

bool DosModel::hasFile(const std::string& name) { return findFile(name).has_value(); }

std::vector<uint8_t> DosModel::fileBytes(const std::string& name) {
  auto f = findFile(name);
  if (!f) throw std::runtime_error("no file " + name + " on the drive");
  return *f;
}

bool DosModel::setTail(const std::string& text) {
  if (text.size() > 126) return false;
  tail_.fill(0);
  tail_[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) tail_[1 + i] = static_cast<uint8_t>(text[i]);
  tail_[1 + text.size()] = 0x0D;
  return true;
}

void DosModel::beginProgram() {
  closeAll();
  blocks_.clear();
  blocks_.push_back(
      Block{programSegment_, static_cast<uint16_t>(kMemoryTop - programSegment_), true});
  console_.clear();
  readCalls_ = 0;
  openCalls_ = 0;
  seekCalls_ = 0;
  allocCalls_ = 0;
  deleteCalls_ = 0;
  renameCalls_ = 0;
  consoleCalls_ = 0;
  diskCalls_ = 0;
  programVectors_ = 0;
  bytesWritten_ = 0;
  uint32_t psp = static_cast<uint32_t>(programSegment_) * 16;
  for (int i = 0; i < 128; ++i) memory_[psp + 0x80 + i] = tail_[i];
}

// --- console -------------------------------------------------------------------

void DosModel::writeChar(uint8_t ch) {
  console_ += static_cast<char>(ch);
  if (ch == 0x09) {
    do screen_.teletype(' ');
    while (screen_.cursorColumn() % 8 != 0);
    return;
  }
  screen_.teletype(ch);
}

void DosModel::setKeys(const std::string& keys) {
  keys_.clear();
  for (char c : keys) keys_.push_back(static_cast<uint8_t>(c));
}

uint8_t DosModel::readKey() {
  if (keys_.empty())
    throw MachineFault{kExitEndlessWait, "the program waits for a key that was never given"};
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

// --- Ctrl-C and critical errors --------------------------------------------------

bool DosModel::checkCtrlC() {
  ++consoleCalls_;
  if (faults_.ctrlCAt != 0 && consoleCalls_ == faults_.ctrlCAt) keys_.push_front(0x03);
  if (keys_.empty() || keys_.front() != 0x03) return false;
  keys_.pop_front();
  // DOS echoes the Ctrl-C before it raises int 23h.
  for (char c : {'^', 'C', '\r', '\n'}) writeChar(static_cast<uint8_t>(c));
  return true;
}

bool DosModel::criticalError(bool write, uint8_t* ah, uint16_t* di) {
  ++diskCalls_;
  if (faults_.criticalErrorAt == 0 || diskCalls_ != faults_.criticalErrorAt) return false;
  // Bits 5-3: ignore, retry and fail allowed; bits 2-1: the data area.
  *ah = static_cast<uint8_t>(0x38 | (2 << 1) | (write ? 1 : 0));
  *di = write ? 0x0A : 0x0B;
  return true;
}

DosResult DosModel::failedByCriticalError() {
  DosResult r;
  r.carry = true;
  r.error = doserr::kFailOnInt24;
  return r;
}

void DosModel::endProgram(bool ctrlC) {
  throw MachineFault{kExitDosEnded, ctrlC ? "DOS ended the program at a Ctrl-C"
                                          : "DOS ended the program: Abort after a critical error"};
}

void DosModel::setVector(uint8_t number, uint16_t segment, uint16_t offset) {
  uint8_t* entry = memory_ + number * 4u;
  entry[0] = static_cast<uint8_t>(offset);
  entry[1] = static_cast<uint8_t>(offset >> 8);
  entry[2] = static_cast<uint8_t>(segment);
  entry[3] = static_cast<uint8_t>(segment >> 8);
  if (number == 0x23 || number == 0x24) {
    programVectors_ |= static_cast<uint8_t>(1u << (number - 0x23));
    vectors_[number - 0x23] = static_cast<uint32_t>(segment) << 16 | offset;
  }
}

bool DosModel::programVector(uint8_t number, uint16_t* segment, uint16_t* offset) const {
  if ((number != 0x23 && number != 0x24) || (programVectors_ & (1u << (number - 0x23))) == 0)
    return false;
  *segment = static_cast<uint16_t>(vectors_[number - 0x23] >> 16);
  *offset = static_cast<uint16_t>(vectors_[number - 0x23]);
  return true;
}

// --- files -----------------------------------------------------------------------

DosModel::Handle* DosModel::handle(uint16_t h) {
  if (h < kFirstHandle || h >= kHandleCount || handles_[h].fd < 0) return nullptr;
  return &handles_[h];
}

int DosModel::freeSlot() const {
  for (uint16_t h = kFirstHandle; h < kHandleCount; ++h)
    if (handles_[h].fd < 0) return h;
  return -1;
}

void DosModel::closeAll() {
  for (Handle& h : handles_) {
    if (h.fd >= 0) ::close(h.fd);
    h = Handle{};
  }
}

unsigned DosModel::openHandleCount() const {
  unsigned n = 0;
  for (const Handle& h : handles_)
    if (h.fd >= 0) ++n;
  return n;
}

static DosResult Fail(uint16_t error, uint32_t value = 0) {
  DosResult r;
  r.carry = true;
  r.error = error;
  r.value = value;
  return r;
}

static DosResult Ok(uint32_t value) {
  DosResult r;
  r.value = value;
  return r;
}

DosResult DosModel::create(const char* name) { return createFile(name, false); }

DosResult DosModel::createNew(const char* name) { return createFile(name, true); }

DosResult DosModel::createFile(const char* name, bool mustBeNew) {
  std::string path;
  bool exists = false, regular = false;
  if (uint16_t e = resolve(name, &path, &exists, &regular)) return Fail(e);
  if (faults_.createFails) return Fail(doserr::kAccessDenied);
  if (exists && mustBeNew) return Fail(doserr::kFileExists);
  if (exists && !regular) return Fail(doserr::kAccessDenied);
  int slot = freeSlot();
  if (slot < 0) return Fail(doserr::kTooManyOpenFiles);
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (exists ? O_TRUNC : (O_CREAT | O_EXCL));
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Fail(doserr::kAccessDenied);
  handles_[slot] = Handle{fd, 2};
  return Ok(static_cast<uint32_t>(slot));
}

DosResult DosModel::open(const char* name, uint8_t accessMode) {
  uint8_t access = accessMode & 0x07;
  if (access > 2) return Fail(doserr::kInvalidAccess);
  std::string path;
  bool exists = false, regular = false;
  if (uint16_t e = resolve(name, &path, &exists, &regular)) return Fail(e);
  if (!exists) return Fail(doserr::kFileNotFound);
  if (!regular) return Fail(doserr::kAccessDenied);
  ++openCalls_;
  if (faults_.openFailAt != 0 && openCalls_ == faults_.openFailAt)
    return Fail(doserr::kAccessDenied);
  int slot = freeSlot();
  if (slot < 0) return Fail(doserr::kTooManyOpenFiles);
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Fail(doserr::kAccessDenied);
  handles_[slot] = Handle{fd, access};
  return Ok(static_cast<uint32_t>(slot));
}

DosResult DosModel::remove(const char* name) {
  std::string path;
  bool exists = false, regular = false;
  if (uint16_t e = resolve(name, &path, &exists, &regular)) return Fail(e);
  if (!exists) return Fail(doserr::kFileNotFound);
  ++deleteCalls_;
  if (!regular || deleteCalls_ == faults_.deleteFailAt) return Fail(doserr::kAccessDenied);
  if (::unlink(path.c_str()) != 0) return Fail(doserr::kAccessDenied);
  return Ok(0);
}

DosResult DosModel::rename(const char* from, const char* to) {
  std::string fromPath, toPath;
  bool fromExists = false, fromRegular = false, toExists = false, toRegular = false;
  if (uint16_t e = resolve(from, &fromPath, &fromExists, &fromRegular)) return Fail(e);
  if (uint16_t e = resolve(to, &toPath, &toExists, &toRegular)) return Fail(e);
  if (!fromExists) return Fail(doserr::kFileNotFound);
  ++renameCalls_;
  if (!fromRegular || toExists || renameCalls_ == faults_.renameFailAt)
    return Fail(doserr::kAccessDenied);
  // The new name was just found free; RENAME_NOREPLACE keeps an entry that
  // appeared meanwhile from being replaced, where the host's file system
  // knows the flag.
  int done = ::renameat2(AT_FDCWD, fromPath.c_str(), AT_FDCWD, toPath.c_str(), RENAME_NOREPLACE);
  if (done != 0 && errno == EINVAL) done = ::rename(fromPath.c_str(), toPath.c_str());
  if (done != 0) return Fail(doserr::kAccessDenied);
  return Ok(0);
}

DosResult DosModel::close(uint16_t h) {
  Handle* p = handle(h);
  if (p == nullptr) return Fail(doserr::kInvalidHandle);
  ::close(p->fd);
  *p = Handle{};
  return Ok(0);
}

DosResult DosModel::read(uint16_t h, uint8_t* dest, uint16_t count) {
  Handle* p = handle(h);
  if (p == nullptr) return Fail(doserr::kInvalidHandle);
  if (p->access == 1) return Fail(doserr::kAccessDenied);
  ++readCalls_;
  if (faults_.readFailAt != 0 && readCalls_ == faults_.readFailAt)
    return Fail(doserr::kAccessDenied);
  uint16_t want = count;
  if (faults_.shortReadAt != 0 && readCalls_ == faults_.shortReadAt) want = count / 2;
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::read(p->fd, dest + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(doserr::kAccessDenied);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return Ok(static_cast<uint32_t>(done));
}

DosResult DosModel::write(uint16_t h, const uint8_t* src, uint16_t count) {
  Handle* p = handle(h);
  if (p == nullptr) return Fail(doserr::kInvalidHandle);
  if (p->access == 0) return Fail(doserr::kAccessDenied);
  if (count == 0) {
    // A zero-length write sets the file's size to the current position.
    off_t pos = ::lseek(p->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(p->fd, pos) != 0) return Fail(doserr::kAccessDenied);
    return Ok(0);
  }
  size_t want = count;
  if (faults_.diskFullAfter >= 0) {
    int64_t room = faults_.diskFullAfter - bytesWritten_;
    if (room < 0) room = 0;
    if (static_cast<int64_t>(want) > room) want = static_cast<size_t>(room);
  }
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::write(p->fd, src + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytesWritten_ += static_cast<int64_t>(done);
  // A full disk is a short count without carry, as DOS reports it.
  return Ok(static_cast<uint32_t>(done));
}

DosResult DosModel::seek(uint16_t h, uint8_t mode, uint32_t offset) {
  Handle* p = handle(h);
  if (p == nullptr) return Fail(doserr::kInvalidHandle);
  ++seekCalls_;
  if (faults_.seekFailAt != 0 && seekCalls_ == faults_.seekFailAt) return Fail(doserr::kSeekError);
  int64_t base = 0;
  if (mode == 0) {
    base = 0;
  } else if (mode == 1) {
    base = ::lseek(p->fd, 0, SEEK_CUR);
  } else if (mode == 2) {
    struct stat st;
    if (fstat(p->fd, &st) != 0) return Fail(doserr::kAccessDenied);
    base = st.st_size;
  } else {
    return Fail(doserr::kInvalidFunction);
  }
  // From the start the offset is unsigned; from the position or the end it
  // is a signed 32-bit distance (CX:DX).
  int64_t target = mode == 0 ? static_cast<int64_t>(offset)
                             : base + static_cast<int64_t>(static_cast<int32_t>(offset));
  if (target < 0 || target > 0xFFFFFFFFll) return Fail(doserr::kSeekError);
  if (::lseek(p->fd, static_cast<off_t>(target), SEEK_SET) < 0) return Fail(doserr::kSeekError);
  return Ok(static_cast<uint32_t>(target));
}

// --- memory blocks -----------------------------------------------------------------
// The arena is a list of blocks covering conventional memory from the
// program's PSP to A000h without gaps; each block but the first is preceded
// by its one-paragraph arena header, as the DOS memory control blocks are.

uint16_t DosModel::largestFree() const {
  uint16_t best = 0;
  for (const Block& b : blocks_)
    if (!b.used && b.paragraphs > best) best = b.paragraphs;
  return best;
}

void DosModel::mergeFree() {
  for (size_t i = 0; i + 1 < blocks_.size();) {
    if (!blocks_[i].used && !blocks_[i + 1].used) {
      blocks_[i].paragraphs =
          static_cast<uint16_t>(blocks_[i].paragraphs + 1 + blocks_[i + 1].paragraphs);
      blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
    } else {
      ++i;
    }
  }
}

DosResult DosModel::resizeBlock(uint16_t segment, uint16_t paragraphs) {
  size_t i = 0;
  while (i < blocks_.size() && !(blocks_[i].used && blocks_[i].segment == segment)) ++i;
  if (i == blocks_.size()) return Fail(doserr::kInvalidBlock);
  Block& b = blocks_[i];
  uint32_t available = b.paragraphs;
  if (i + 1 < blocks_.size() && !blocks_[i + 1].used) available += 1u + blocks_[i + 1].paragraphs;
  if (faults_.resizeFails)
    return Fail(doserr::kInsufficientMemory, available > 0xFFFF ? 0xFFFF : available);
  if (paragraphs > available)
    return Fail(doserr::kInsufficientMemory, available > 0xFFFF ? 0xFFFF : available);
  // Join the free neighbour, then split off what is left.
  if (i + 1 < blocks_.size() && !blocks_[i + 1].used) {
    b.paragraphs = static_cast<uint16_t>(available);
    blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
  }
  Block& cur = blocks_[i];
  if (cur.paragraphs > paragraphs) {
    uint16_t rest = static_cast<uint16_t>(cur.paragraphs - paragraphs - 1);
    Block free{static_cast<uint16_t>(cur.segment + paragraphs + 1), rest, false};
    cur.paragraphs = paragraphs;
    blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1, free);
  }
  mergeFree();
  return Ok(segment);
}

DosResult DosModel::allocateBlock(uint16_t paragraphs) {
  ++allocCalls_;
  if (faults_.allocFails || (faults_.allocFailAt != 0 && allocCalls_ == faults_.allocFailAt))
    return Fail(doserr::kInsufficientMemory, 0);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    if (b.used || b.paragraphs < paragraphs) continue;
    uint16_t seg = b.segment;
    if (b.paragraphs > paragraphs) {
      Block free{static_cast<uint16_t>(seg + paragraphs + 1),
                 static_cast<uint16_t>(b.paragraphs - paragraphs - 1), false};
      b.paragraphs = paragraphs;
      b.used = true;
      blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1, free);
    } else {
      b.used = true;
    }
    return Ok(seg);
  }
  return Fail(doserr::kInsufficientMemory, largestFree());
}

DosResult DosModel::freeBlock(uint16_t segment) {
  for (Block& b : blocks_) {
    if (b.used && b.segment == segment) {
      b.used = false;
      mergeFree();
      return Ok(0);
    }
  }
  return Fail(doserr::kInvalidBlock);
}

unsigned DosModel::allocatedBlockCount() const {
  unsigned n = 0;
  for (size_t i = 1; i < blocks_.size(); ++i)
    if (blocks_[i].used) ++n;
  return n;
}

// --- the XMS driver ----------------------------------------------------------------
// HIMEM.SYS has 32 handles by default.
constexpr size_t kXmsHandles = 32;

DosResult DosModel::xmsFailure(uint8_t error) { return Fail(error); }

DosResult DosModel::xmsAllocate(uint16_t kilobytes) {
  if (!memorySetup_.xms) return xmsFailure(xmserr::kNotImplemented);
  if (faults_.xmsAllocFails) return xmsFailure(xmserr::kAllAllocated);
  uint64_t used = 0;
  for (const auto& b : xmsBlocks_)
    if (b) used += b->size() / 1024;
  if (used + kilobytes > memorySetup_.xmsKilobytes) return xmsFailure(xmserr::kAllAllocated);
  size_t slot = 0;
  while (slot < xmsBlocks_.size() && xmsBlocks_[slot]) ++slot;
  if (slot == kXmsHandles) return xmsFailure(xmserr::kNoHandles);
  if (slot == xmsBlocks_.size()) xmsBlocks_.emplace_back();
  // Fresh extended memory holds whatever the last user left: not zeros.
  xmsBlocks_[slot].emplace(static_cast<size_t>(kilobytes) * 1024, 0xE5);
  ++xmsAllocations_;
  return Ok(static_cast<uint32_t>(slot + 1));
}

DosResult DosModel::xmsFree(uint16_t handle) {
  if (!memorySetup_.xms) return xmsFailure(xmserr::kNotImplemented);
  if (handle == 0 || handle > xmsBlocks_.size() || !xmsBlocks_[handle - 1])
    return xmsFailure(xmserr::kInvalidHandle);
  xmsBlocks_[handle - 1].reset();
  return Ok(0);
}

uint8_t* DosModel::xmsRange(uint16_t handle, uint32_t offset, uint32_t count, uint8_t* error) {
  if (handle == 0 || handle > xmsBlocks_.size() || !xmsBlocks_[handle - 1]) {
    *error = xmserr::kInvalidHandle;
    return nullptr;
  }
  std::vector<uint8_t>& b = *xmsBlocks_[handle - 1];
  if (static_cast<uint64_t>(offset) + count > b.size()) {
    *error = xmserr::kInvalidLength;
    return nullptr;
  }
  return b.data() + offset;
}

unsigned DosModel::xmsAllocatedCount() const {
  unsigned n = 0;
  for (const auto& b : xmsBlocks_)
    if (b) ++n;
  return n;
}

void DosModel::boot() {
  xmsBlocks_.clear();
  xmsAllocations_ = 0;
}

}  // namespace sim
