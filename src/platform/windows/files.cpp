#include "platform/files.hpp"

#include <windows.h>

#include <mutex>
#include <system_error>

namespace varnik::platform {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept {
  // Append-only access makes every write land at the end, whoever else writes; the share flags let
  // other processes read, rename and delete the file while it is open. This process's own writers
  // also take turns: not every Windows file layer (Wine's, for one) makes concurrent appends whole.
  static std::mutex turn;
  const std::lock_guard lock(turn);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link planted at the path itself, not what it points to;
  // it is then refused before anything is written.
  const HANDLE handle =
      ::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool complete = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
                  (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                  info.nNumberOfLinks == 1;  // a second name may be a hard link to someone else's file
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (complete && left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(handle, p, chunk, &written, nullptr) || written == 0) {
      complete = false;
      break;
    }
    p += written;
    left -= written;
  }
  ::CloseHandle(handle);
  return complete;
}

bool make_private_directories(const std::filesystem::path& dir, std::string& error) noexcept {
  try {
    // Folders under the user's profile take its access list, the user's alone; a reparse point
    // (a link) at `dir` is refused.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      error = dir.string() + ": not a folder" + (ec ? " (" + ec.message() + ")" : std::string());
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

PrivateFileResult create_private_file(const std::filesystem::path& file, std::string_view bytes,
                                      std::string& error) noexcept {
  try {
    // CREATE_NEW never overwrites. Without a security descriptor of its own the file takes its
    // folder's inherited access list, which under the user's profile is the user's alone.
    const HANDLE handle =
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return PrivateFileResult::AlreadyExists;
      error = std::system_category().message(static_cast<int>(code));
      return PrivateFileResult::Failed;
    }
    DWORD written = 0;
    const bool complete =
        bytes.size() <= 0x40000000u &&
        ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size() && ::FlushFileBuffers(handle);
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    if (complete) return PrivateFileResult::Created;
    ::DeleteFileW(file.c_str());
    error = std::system_category().message(static_cast<int>(code));
  } catch (...) {
    // Only the error text can fail to allocate.
  }
  return PrivateFileResult::Failed;
}

PrivateFileRead read_private_file(const std::filesystem::path& file, std::size_t max_bytes,
                                  std::string& contents, std::string& error) noexcept {
  try {
    // The file's access list is its folder's, which under the user's profile is the user's alone;
    // a link (reparse point) at the path is opened itself and refused.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PrivateFileRead::Missing;
      error = std::system_category().message(static_cast<int>(code));
      return PrivateFileRead::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      error = "not a regular file";
    } else {
      contents.assign(max_bytes + 1, '\0');
      std::size_t got = 0;
      while (got < contents.size()) {
        const std::size_t left = contents.size() - got;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::ReadFile(handle, contents.data() + got, chunk, &n, nullptr)) {
          error = std::system_category().message(static_cast<int>(::GetLastError()));
          break;
        }
        if (n == 0) break;
        got += n;
      }
      contents.resize(got);
    }
    ::CloseHandle(handle);
    return error.empty() ? PrivateFileRead::Read : PrivateFileRead::Failed;
  } catch (...) {  // the contents or the error text
    return PrivateFileRead::Failed;
  }
}

}  // namespace varnik::platform
