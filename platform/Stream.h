// Byte streams: the abstract TStream with read/write/seek/size, an in-memory
// stream and a file stream. ReadBuffer/WriteBuffer raise on short transfers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vex {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes; returns the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns the number written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Raise EReadError "Stream read error" / EWriteError "Stream write error" on a short transfer.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (count 0: the whole source from its start); returns bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

    uint8_t ReadByte();
    void WriteByte(uint8_t b);
    void WriteString(const std::string& s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
};

// Growable in-memory stream.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    void Clear() {
        FData.clear();
        FPos = 0;
    }
    const std::vector<uint8_t>& Data() const { return FData; }
    std::vector<uint8_t>& Data() { return FData; }
    void LoadFromStream(TStream& s);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& s) const;
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<uint8_t> FData;
    int64_t FPos = 0;
};

// Read-only stream over memory owned by someone else (resources, buffers).
class TReadOnlyMemoryStream : public TStream {
public:
    TReadOnlyMemoryStream(const void* data, int64_t size) : FData(static_cast<const uint8_t*>(data)), FSize(size) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    // The bytes themselves, for readers that parse in place.
    const uint8_t* Memory() const { return FData; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

enum TFileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
    // share modes are accepted and ignored
    fmShareDenyNone = 0x0040,
    fmShareDenyWrite = 0x0020,
};

// File stream. Opening raises EFOpenError "Cannot open file \"<name>\". <reason>",
// creating raises EFCreateError "Cannot create file \"<name>\". <reason>".
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// Whole-file helpers.
// The whole file; raises EFOpenError when it cannot be opened and EReadError
// "Stream read error" when reading fails part-way (never a shortened file).
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dirName);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
// Writes data to a new temporary file beside fileName (created exclusively: an
// existing file or link of that name is never opened, another name is tried),
// syncs it to the disk, renames it over fileName and syncs the folder, so a crash
// at any moment leaves either the old file or the whole new one, and "saved"
// means saved. Raises EFCreateError/EWriteError and leaves no temporary file.
void WriteFileAtomic(const std::string& fileName, const void* data, size_t size);
// The same with the temporary names taken from nextTempName, called once per
// attempt (tests occupy a name first to see it skipped).
void WriteFileAtomic(const std::string& fileName, const void* data, size_t size,
                     const std::function<std::string()>& nextTempName);

}  // namespace vex
