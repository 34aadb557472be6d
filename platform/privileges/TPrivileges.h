// The process's privileges, as Linux capabilities. The program needs more rights than its user's
// only to read: CAP_DAC_READ_SEARCH (read any file and folder), which stands for the backup
// privilege. The restore privilege (CAP_DAC_OVERRIDE, write any file) and the security privilege
// (CAP_AUDIT_READ) are never raised: Tessora writes only its own files, as its own user.
//
// The rules, for a program run by root or given file capabilities (setcap ...+p):
//   - narrowPrivileges(), first thing in main and before any thread starts, keeps nothing but
//     CAP_DAC_READ_SEARCH in the permitted set and empties the effective, inheritable and
//     ambient sets, so every thread starts with no capability in effect;
//   - TReadPrivilege raises CAP_DAC_READ_SEARCH in the calling thread's effective set for one
//     scope: the walk, the hashing and the hive reads. Threads started inside the scope inherit
//     it (the hashing workers) and end with it;
//   - TPrivilegesLowered empties the calling thread's effective set for one scope: what a
//     reading stage writes (its records) is written without any capability.
// Capabilities are per thread: a guard changes the thread that holds it, no other.
#pragma once

#include <string>

namespace tessora::platform {

// False when the sets could not be narrowed (the program must not go on then).
bool narrowPrivileges();

// Whether CAP_DAC_READ_SEARCH is in the permitted set (raising it can succeed).
bool readPrivilegePermitted();

// The calling thread's effective capabilities by name ("cap_dac_read_search"), "none" when empty.
std::string effectiveCapabilities();

class TReadPrivilege {
public:
    TReadPrivilege();
    ~TReadPrivilege();
    TReadPrivilege(const TReadPrivilege&) = delete;
    TReadPrivilege& operator=(const TReadPrivilege&) = delete;
    // Whether CAP_DAC_READ_SEARCH is in effect for this scope.
    bool held() const { return FHeld; }

private:
    void* FBefore; // the thread's sets on entry (a cap_t), put back on exit
    bool FHeld;
};

class TPrivilegesLowered {
public:
    TPrivilegesLowered();
    ~TPrivilegesLowered();
    TPrivilegesLowered(const TPrivilegesLowered&) = delete;
    TPrivilegesLowered& operator=(const TPrivilegesLowered&) = delete;

private:
    void* FBefore; // the thread's sets on entry (a cap_t), put back on exit; null when none was in effect
};

} // namespace tessora::platform
