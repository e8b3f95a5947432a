#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <string>

#include "platform/one_copy.hpp"
#include "platform/state_folder.hpp"

namespace sc2v {

namespace {

// The mutex's name in the player's session: one for each state folder, as the lock elsewhere is
// a file in it, so that copies with state folders of their own (the tests') run side by side.
// A name holds no backslash, so the folder goes in as a hash of its path, letters folded as
// Windows folds them in paths.
std::wstring mutex_name()
{
    std::wstring name = L"Local\\sc2-versus.one-copy";
    auto folder = state_folder();
    if (!folder)
        return name;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (wchar_t c : folder->native()) {
        hash ^= static_cast<std::uint64_t>(std::towlower(static_cast<wint_t>(c)));
        hash *= 1099511628211ull;
    }
    return name + L"." + std::to_wstring(hash);
}

}  // namespace

bool claim_the_one_copy()
{
    // The mutex lives as long as a handle to it: this one, never closed nor inherited, until
    // the process ends.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name().c_str());
    if (mutex == nullptr)
        return ::GetLastError() != ERROR_ACCESS_DENIED;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    return true;
}

}  // namespace sc2v
