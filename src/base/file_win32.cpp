/*
 * Implements File and the file system helpers with the Win32 API. open turns the mode into access
 * and disposition flags and remembers it, since map later picks its protection from it. The file
 * handle serves reads, writes and seeks, while the mapping object is made on the first map call
 * and reused until close. open, close and seek empty the line buffer. removeDirectoryTree walks a
 * folder with FileSearch and calls itself for real subfolders.
 */
#include "base/file.h"

#include "base/handles_win32.h"

namespace nivo {

// The view is a raw pointer that close must unmap; the two handles are released by their own type.
struct File::Native {
    KernelHandle file;
    KernelHandle mapping;
    void* view = nullptr;
};

File::File() : native_(std::make_unique<Native>()) {}

File::~File()
{
    close();
}

int File::open(const char* name, FileMode mode, std::uint32_t attributes, unsigned sharing)
{
    close();
    // The rows are indexed by the value of FileMode, so their order must match the enumeration:
    // ReadWriteAlways is 4 and takes the fifth row.
    static constexpr struct {
        DWORD access;
        DWORD disposition;
    } kModes[] = {
        {GENERIC_READ, OPEN_EXISTING},
        {GENERIC_WRITE, CREATE_ALWAYS},
        {GENERIC_WRITE, OPEN_EXISTING},
        {GENERIC_WRITE, OPEN_ALWAYS},
        {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
        {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
    };
    const auto& chosen = kModes[static_cast<int>(mode)];
    // With sharing 0 nobody else can open the file for reading or writing while it is open here.
    DWORD share = 0;
    if (sharing & kShareRead)
        share |= FILE_SHARE_READ;
    if (sharing & kShareWrite)
        share |= FILE_SHARE_WRITE;
    native_->file.reset(CreateFileA(name, chosen.access, share, nullptr, chosen.disposition,
                                    attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!native_->file)
        return 0;
    mode_ = mode;
    fill_ = position_ = 0;
    return 1;
}

void File::close()
{
    // Released in the reverse order of their making: view, mapping, file.
    if (native_->view)
        UnmapViewOfFile(native_->view);
    native_->view = nullptr;
    native_->mapping.reset();
    native_->file.reset();
    fill_ = position_ = 0;
}

bool File::isOpen() const
{
    return static_cast<bool>(native_->file);
}

std::int64_t File::read(void* buffer, std::size_t count)
{
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, which keeps the end apart from a
    // failure, -1.
    if (!ReadFile(native_->file.get(), buffer, static_cast<DWORD>(count), &got, nullptr))
        return -1;
    return got;
}

int File::write(const void* data, std::size_t count)
{
    DWORD done = 0;
    if (WriteFile(native_->file.get(), data, static_cast<DWORD>(count), &done, nullptr) && done == count)
        return 1;
    // Only a lack of system resources leads to the second attempt, which starts again from the
    // first byte; other errors are final.
    if (GetLastError() != ERROR_NO_SYSTEM_RESOURCES)
        return 0;
    // Large writes can fail for lack of kernel memory; write again in pieces of at most 1 MiB.
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(count < kWritePiece ? count : kWritePiece);
        if (!WriteFile(native_->file.get(), bytes, piece, &done, nullptr) || done != piece)
            return 0;
        bytes += piece;
        count -= piece;
    }
    return 1;
}

std::int64_t File::size() const
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(native_->file.get(), &size) ? size.QuadPart : -1;
}

int File::seek(std::int64_t distance, SeekOrigin origin)
{
    fill_ = position_ = 0;
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    // The values of SeekOrigin equal FILE_BEGIN, FILE_CURRENT and FILE_END (0, 1, 2), so the cast
    // needs no table.
    return SetFilePointerEx(native_->file.get(), move, nullptr, static_cast<DWORD>(origin)) ? 1 : 0;
}

int File::truncate()
{
    // The end of the file is set at the current file position.
    return SetEndOfFile(native_->file.get()) ? 1 : 0;
}

void* File::map(std::uint64_t offset, std::size_t size)
{
    // An earlier view's pointer becomes invalid here, while the mapping object stays for the new
    // view.
    if (native_->view)
        UnmapViewOfFile(native_->view);
    native_->view = nullptr;
    if (!native_->mapping) {
        const bool readOnly = mode_ == FileMode::Read;
        // Sizes of 0 make the mapping as large as the file is now. Windows refuses this for an
        // empty file, so map then returns null. The protection may not exceed the access the file
        // was opened with.
        native_->mapping.reset(CreateFileMappingA(native_->file.get(), nullptr,
                                                  readOnly ? PAGE_READONLY : PAGE_READWRITE, 0, 0, nullptr));
        if (!native_->mapping)
            return nullptr;
    }
    const DWORD access = mode_ == FileMode::Read ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS;
    // The offset is passed in two halves: 0x123450000 gives 1 and 0x23450000. It must be a
    // multiple of the system's allocation granularity. Size 0 maps up to the end of the mapping.
    native_->view = MapViewOfFile(native_->mapping.get(), access, static_cast<DWORD>(offset >> 32),
                                  static_cast<DWORD>(offset & 0xFFFFFFFFu), size);
    return native_->view;
}

bool fileExists(const char* name)
{
    // Access 0 asks for no right to the contents. Directories can't be opened without
    // FILE_FLAG_BACKUP_SEMANTICS, so they don't count as files.
    const KernelHandle file(
        CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(file);
}

int deleteFile(const char* name)
{
    // DeleteFileA refuses read-only files. A failure here is ignored, as the deletion itself
    // decides the result.
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(name) ? 1 : 0;
}

bool createDirectory(const char* name)
{
    if (CreateDirectoryA(name, nullptr))
        return true;
    // Creation also fails when the name is taken; that is a success only if a directory holds it.
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// RAII for a FindFirstFileA search.
class FileSearch {
public:
    // The constructor already fills `found` with the first match, so a caller uses that entry
    // before calling next.
    FileSearch(const String& pattern, WIN32_FIND_DATAA& found)
        : handle_(FindFirstFileA(pattern.c_str(), &found))
    {
    }
    ~FileSearch()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            FindClose(handle_);
    }
    // A copy would close the same search handle twice.
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    bool found() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAA& found) { return FindNextFileA(handle_, &found) != 0; }

private:
    HANDLE handle_;
};

} // namespace

bool removeDirectoryTree(const char* name)
{
    const DWORD own = GetFileAttributesA(name);
    // A name that can't be looked up counts as already gone.
    if (own == INVALID_FILE_ATTRIBUTES)
        return true;
    if (!(own & FILE_ATTRIBUTE_DIRECTORY))
        return deleteFile(name) != 0;
    if (own & FILE_ATTRIBUTE_REPARSE_POINT) // a junction in its place goes, its target stays
        return RemoveDirectoryA(name) != 0;
    String folder(name);
    folder.appendIfMissing('\\');
    String pattern(folder);
    pattern.append("*");
    WIN32_FIND_DATAA found{};
    FileSearch search(pattern, found);
    for (bool more = search.found(); more; more = search.next(found)) {
        const String entryName(found.cFileName);
        // Following these two entries would lead back into this folder and up into its parent.
        if (entryName.equals(".") || entryName.equals(".."))
            continue;
        String path(folder);
        path.append(entryName);
        const DWORD attributes = found.dwFileAttributes;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Results inside the loop are ignored: anything left behind keeps the folder from
            // being removed, and the last check reports it.
            deleteFile(path.c_str());
        } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            RemoveDirectoryA(path.c_str()); // the junction itself; its target stays
        } else {
            removeDirectoryTree(path.c_str());
        }
    }
    // A read-only folder can't be removed, so its attributes are cleared first.
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(name);
    return GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES;
}

} // namespace nivo
