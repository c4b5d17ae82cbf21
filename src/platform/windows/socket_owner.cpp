#include "platform/socket_owner.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <memory>
#include <vector>

namespace varnik::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The user a process runs as, as its token tells it; empty when the token cannot be read (a
// process of another user is not ours to open).
std::vector<unsigned char> process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const OwnedHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> user(size);
  if (!::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

// The process owning the IPv4 socket at 127.0.0.1:`local` connected to 127.0.0.1:`remote`.
std::optional<DWORD> socket_process(std::uint16_t local, std::uint16_t remote) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                               TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR && !table.empty()) break;
    if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) return std::nullopt;
    table.assign(size + 1024, 0);  // connections may come while we look
    size = static_cast<DWORD>(table.size());
  }
  if (table.empty()) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    if (row.dwLocalAddr == loopback && row.dwRemoteAddr == loopback &&
        ntohs(static_cast<u_short>(row.dwLocalPort)) == local &&
        ntohs(static_cast<u_short>(row.dwRemotePort)) == remote)
      return row.dwOwningPid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> loopback_peer_is_same_user(std::uint16_t our_port, std::uint16_t peer_port) {
  const auto pid = socket_process(peer_port, our_port);
  if (!pid) return std::nullopt;
  const auto ours = process_user(::GetCurrentProcess());
  if (ours.empty()) return std::nullopt;
  const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process) return false;  // not ours to look into: another user's
  const auto theirs = process_user(process.get());
  if (theirs.empty()) return false;
  return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid) != FALSE;
}

}  // namespace varnik::platform
