#include <windows.h>

#include "platform/one_copy.hpp"

namespace sc2v {

bool claim_the_one_copy()
{
    // The mutex lives as long as a handle to it: this one, never closed nor inherited, until
    // the process ends.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\sc2-versus.one-copy");
    if (mutex == nullptr)
        return ::GetLastError() != ERROR_ACCESS_DENIED;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    return true;
}

}  // namespace sc2v
