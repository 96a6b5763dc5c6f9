/*
 * Implements byte streams on three primitives (Read, Write, Seek), plus file helpers. TStream
 * builds size queries, exact-length transfers, copying and byte I/O from those primitives.
 * TMemoryStream keeps its bytes and position in a vector it owns. TReadOnlyMemoryStream reads from
 * memory it does not own. TFileStream wraps a POSIX descriptor that its destructor closes.
 * WriteFileAtomic writes to a fresh temporary file, syncs it, renames it over the target and then
 * syncs the folder.
 */
#include "platform/Stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include "platform/Exceptions.h"

namespace vex {

// Measures the stream by seeking to its end, then seeks back to where it was, so the caller sees
// no move. Example: at position 10 in a 100-byte stream, pos is 10 and end is 100; the stream
// returns to 10 and the method returns 100.
int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

// The base stream has a fixed size; only subclasses that override this method can resize.
void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

// A count of zero or less reads nothing; otherwise any short read, including reaching the end,
// throws.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Count 0 means the whole source, so the source is rewound first whatever its position was.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    int64_t done = 0;
    // The buffer holds at most 65536 bytes, or count bytes when that is smaller; a count of 100000
    // copies 65536 bytes, then 34464.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    while (done < count) {
        int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
        // ReadBuffer and WriteBuffer throw on a short transfer, so any normal return has copied
        // exactly count bytes.
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

// At the end of the stream this throws rather than returning a marker value.
uint8_t TStream::ReadByte() {
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
}

void TStream::WriteByte(uint8_t b) {
    WriteBuffer(&b, 1);
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek lets FPos pass the end, so avail can be negative; the clamp then makes the read return
    // 0. Example: size 5 and FPos 8 give avail -3 and n 0.
    int64_t avail = static_cast<int64_t>(FData.size()) - FPos;
    int64_t n = std::max<int64_t>(0, std::min(count, avail));
    if (n > 0) std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end grows the vector, and resize zero-fills any gap. Example: size 4, FPos
    // 10 and count 2 resize to 12, leaving bytes 4 to 9 zero.
    size_t end = static_cast<size_t>(FPos + count);
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? FPos
                                                      : static_cast<int64_t>(FData.size());
    // The position is clamped at 0 but not at the size, so a later Write can extend the data from
    // there.
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
}

void TMemoryStream::SetSize(int64_t newSize) {
    // A negative size empties the stream, and a position past the new end is pulled back to it.
    FData.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
    FPos = std::min<int64_t>(FPos, static_cast<int64_t>(FData.size()));
}

void TMemoryStream::LoadFromStream(TStream& s) {
    // Loading always starts from the source's beginning, and the position ends at 0.
    s.SetPosition(0);
    int64_t n = s.Size();
    FData.resize(static_cast<size_t>(n));
    s.ReadBuffer(FData.data(), n);
    FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // FData is replaced only after ReadFileBytes returns, so a failed read leaves the old
    // contents.
    FData = ReadFileBytes(fileName);
    FPos = 0;
}

void TMemoryStream::SaveToStream(TStream& s) const {
    // Writes every byte, whatever FPos is.
    s.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---- TReadOnlyMemoryStream

int64_t TReadOnlyMemoryStream::Read(void* buffer, int64_t count) {
    // FData must stay valid while the stream is used, because the stream holds only the pointer.
    int64_t n = std::max<int64_t>(0, std::min(count, FSize - FPos));
    if (n > 0) std::memcpy(buffer, FData + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
}

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize;
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName) {
    // fmCreate is recognised by its high byte; the access bits are then ignored, and an existing
    // file is truncated and opened read-write.
    if ((mode & 0xFF00) == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (FHandle < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
        return;
    }
    // The low two bits choose the access; the value 3 falls through to read-only, and share bits
    // play no part.
    int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (FHandle >= 0) {
        struct stat st {};
        // A directory can be opened read-only; this turns that into a failure with errno set to
        // EISDIR, so the error message names the reason.
        if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            errno = EISDIR;
        }
    }
    if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// read may return fewer bytes than asked, so the loop repeats and retries EINTR; end of file or an
// error stops it with the bytes read so far.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    // A failed seek yields -1, which Position passes on unchanged.
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileStream::Size() {
    struct stat st {};
    // The size comes from fstat, so the position is not moved; an fstat failure reports 0 instead
    // of throwing.
    if (::fstat(FHandle, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
    // ftruncate cuts the file or extends it with zeros, and leaves the position unchanged.
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EWriteError("Stream write error");
}

// ---- file helpers

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (;;) {
        // Read stops early at an error with errno set; at the end it leaves errno
        // alone (an interrupted read that it retried leaves EINTR).
        errno = 0;
        int64_t n = f.Read(buf, sizeof buf);
        if (n > 0) data.insert(data.end(), buf, buf + n);
        if (errno != 0 && errno != EINTR) throw EReadError("Stream read error");
        // A count of 0 means end of file; any error was already raised above.
        if (n <= 0) break;
    }
    return data;
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as a file.
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
    struct stat st {};
    return ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) {
    return ::unlink(fileName.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
    return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

namespace {

// Writes all of data to fd; false (errno set) when it cannot.
bool WriteAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as a failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates the temporary file: a name that already exists, as a file or as a
// link, is never opened (it may be another writer's, or point elsewhere); the
// next name is tried instead.
int CreateTemporary(const std::function<std::string()>& nextTempName, std::string& tmp) {
    // Only EEXIST moves on to another name; any other error, or a 100th collision, throws at once.
    constexpr int kAttempts = 100;
    for (int attempt = 1;; ++attempt) {
        tmp = nextTempName();
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt == kAttempts)
            throw EFCreateError("Cannot create file \"" + tmp + "\". " + std::strerror(errno));
    }
}

// Makes the folder's entries durable (the rename of a file into it). Folders
// on file systems that cannot sync them (EINVAL) are taken as synced.
bool SyncFolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "dir/sub/a.txt" gives "dir/sub".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

}  // namespace

void WriteFileAtomic(const std::string& fileName, const void* data, size_t size) {
    // One generator per thread, seeded once; names are fileName + ".tmp" + a number below 1000000,
    // and CreateTemporary retries on collisions.
    static thread_local std::mt19937 rng{std::random_device{}()};
    WriteFileAtomic(fileName, data, size, [&] { return fileName + ".tmp" + std::to_string(rng() % 1000000); });
}

void WriteFileAtomic(const std::string& fileName, const void* data, size_t size,
                     const std::function<std::string()>& nextTempName) {
    std::string tmp;
    const int fd = CreateTemporary(nextTempName, tmp);
    // The data reaches the disk before the name points at it, so that a crash
    // at any moment leaves either the old file or the whole new one.
    const bool written = WriteAll(fd, data, size) && ::fsync(fd) == 0;
    // The result of close is checked as well, since POSIX close can report a write error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(tmp.c_str());
        throw EWriteError("Stream write error");
    }
    if (::rename(tmp.c_str(), fileName.c_str()) != 0) {
        // errno is saved first because unlink may overwrite it before the message is built.
        int e = errno;
        ::unlink(tmp.c_str());
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(e));
    }
    // The rename has already happened here, so this failure throws even though the new file is in
    // place.
    if (!SyncFolderOf(fileName)) throw EWriteError("Stream write error");
}

}  // namespace vex
