#include "platform/ports.hpp"

// Asio brings in the Windows headers in the order that Windows Sockets needs.
#include <boost/asio/detail/socket_types.hpp>

#include <iphlpapi.h>

#include <filesystem>
#include <vector>

#include "platform/wide_text.hpp"

namespace sc2v {

namespace {

// A port as the tables hold it: in network order, in the low 16 bits.
std::uint16_t table_port(DWORD value)
{
    return static_cast<std::uint16_t>(((value & 0xffu) << 8) | ((value >> 8) & 0xffu));
}

// A table that `get` fills, asked again as long as it has grown since its size was asked;
// empty when it cannot be had.
template <typename Get>
std::vector<unsigned char> table_of(Get get)
{
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 5; ++attempt) {
        buffer.resize(size);
        DWORD result = get(buffer.empty() ? nullptr : buffer.data(), &size);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    return {};
}

// The owner of the first row of `table` on `port` that has one (closing connections have none).
template <typename Table>
std::optional<DWORD> owner_in(const std::vector<unsigned char>& buffer, std::uint16_t port)
{
    if (buffer.empty())
        return std::nullopt;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (table_port(row.dwLocalPort) == port && row.dwOwningPid != 0)
            return row.dwOwningPid;
    }
    return std::nullopt;
}

std::optional<DWORD> owner_of(const LocalPort& port)
{
    if (port.kind == LocalPort::Kind::tcp) {
        auto v4 = table_of([](void* table, ULONG* size) {
            return ::GetExtendedTcpTable(table, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
        });
        if (auto owner = owner_in<MIB_TCPTABLE_OWNER_PID>(v4, port.number))
            return owner;
        auto v6 = table_of([](void* table, ULONG* size) {
            return ::GetExtendedTcpTable(table, size, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0);
        });
        return owner_in<MIB_TCP6TABLE_OWNER_PID>(v6, port.number);
    }
    auto v4 = table_of([](void* table, ULONG* size) {
        return ::GetExtendedUdpTable(table, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    if (auto owner = owner_in<MIB_UDPTABLE_OWNER_PID>(v4, port.number))
        return owner;
    auto v6 = table_of([](void* table, ULONG* size) {
        return ::GetExtendedUdpTable(table, size, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
    });
    return owner_in<MIB_UDP6TABLE_OWNER_PID>(v6, port.number);
}

// The file name of the program that process `id` runs, when the system lets it be known.
std::optional<std::string> program_name(DWORD id)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
        return std::nullopt;
    std::wstring path(32768, L'\0');
    auto length = static_cast<DWORD>(path.size());
    bool named = ::QueryFullProcessImageNameW(process, 0, path.data(), &length) != 0;
    ::CloseHandle(process);
    if (!named)
        return std::nullopt;
    path.resize(length);
    return from_wide(std::filesystem::path(path).filename().native());
}

}  // namespace

std::optional<std::string> port_holder(const LocalPort& port)
{
    auto owner = owner_of(port);
    if (!owner)
        return std::nullopt;
    auto process = "process " + std::to_string(*owner);
    if (auto name = program_name(*owner))
        return *name + ", " + process;
    return process;
}

const bool check_reuses_tcp_address = false;

}  // namespace sc2v
