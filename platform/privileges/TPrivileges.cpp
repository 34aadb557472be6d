/*
 * Reads and rewrites the calling thread's capability sets through libcap, with each cap_t held in
 * a unique_ptr whose deleter calls cap_free. narrowPrivileges cuts the permitted set down to
 * CAP_DAC_READ_SEARCH at most and empties the other sets. The two guards then change only the
 * effective set for one scope. Each guard takes a snapshot of the sets in its constructor and
 * passes it to restore in its destructor, which applies the snapshot and frees it, so a guard
 * belongs to the thread that built it.
 */
#include "platform/privileges/TPrivileges.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <cerrno>

#include <memory>

namespace tessora::platform {

namespace {

struct TCapFree {
    void operator()(void* p) const { cap_free(p); }
};
using TCaps = std::unique_ptr<std::remove_pointer_t<cap_t>, TCapFree>;

// A failed cap_get_flag counts as not set, because value starts at CAP_CLEAR and the && stops
// before comparing it.
bool isSet(cap_t caps, cap_value_t capability, cap_flag_t set) {
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps, capability, set, &value) == 0 && value == CAP_SET;
}

// Scans every capability number from 0 to CAP_LAST_CAP and stops at the first one in effect.
bool anyEffective(cap_t caps) {
    for (cap_value_t c = 0; c <= CAP_LAST_CAP; ++c) {
        if (isSet(caps, c, CAP_EFFECTIVE))
            return true;
    }
    return false;
}

// Puts a thread's sets back as they were and frees them.
void restore(void* before) {
    // Null means the constructor had nothing to put back, so no call is made.
    if (before == nullptr)
        return;
    // Owning the snapshot here frees it after it is applied, whether or not cap_set_proc succeeds.
    const TCaps caps(static_cast<cap_t>(before));
    cap_set_proc(caps.get());
}

} // namespace

bool narrowPrivileges() {
    const TCaps caps(cap_get_proc());
    if (!caps)
        return false;
    // Read from the current permitted set, because a capability that is not already permitted
    // cannot be added back later.
    const bool keepRead = isSet(caps.get(), CAP_DAC_READ_SEARCH, CAP_PERMITTED);
    const TCaps narrowed(cap_init()); // every set empty
    if (!narrowed)
        return false;
    cap_value_t read = CAP_DAC_READ_SEARCH;
    // When the read privilege was not permitted, narrowed stays wholly empty and the process keeps
    // no capability at all.
    if (keepRead && cap_set_flag(narrowed.get(), CAP_PERMITTED, 1, &read, CAP_SET) != 0)
        return false;
    // The ambient set is emptied first: it may only hold what the permitted set holds.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return false;
    // An EINVAL from the ambient clear above does not stop narrowing, but any other error does;
    // the result is whether the narrowed sets were applied.
    return cap_set_proc(narrowed.get()) == 0;
}

bool readPrivilegePermitted() {
    const TCaps caps(cap_get_proc());
    // A null snapshot answers false, so failing to read the sets looks the same as lacking the
    // privilege.
    return caps && isSet(caps.get(), CAP_DAC_READ_SEARCH, CAP_PERMITTED);
}

std::string effectiveCapabilities() {
    const TCaps caps(cap_get_proc());
    std::string names;
    // The caps test in the loop condition makes a failed snapshot give "none" instead of
    // dereferencing null.
    for (cap_value_t c = 0; caps && c <= CAP_LAST_CAP; ++c) {
        if (!isSet(caps.get(), c, CAP_EFFECTIVE))
            continue;
        char* name = cap_to_name(c);
        // Names are joined with commas and no spaces, so capabilities 0 and 2 in effect give
        // "cap_chown,cap_dac_read_search", and a number libcap cannot name shows as "?".
        names += (names.empty() ? "" : ",") + std::string(name ? name : "?");
        cap_free(name);
    }
    return names.empty() ? "none" : names;
}

// The snapshot is taken even when nothing is changed, because the destructor always reapplies it.
TReadPrivilege::TReadPrivilege() : FBefore(cap_get_proc()), FHeld(false) {
    if (FBefore == nullptr)
        return;
    const cap_t before = static_cast<cap_t>(FBefore);
    if (isSet(before, CAP_DAC_READ_SEARCH, CAP_EFFECTIVE)) {
        FHeld = true;
        return;
    }
    if (!isSet(before, CAP_DAC_READ_SEARCH, CAP_PERMITTED))
        return;
    // The raise is done on a copy, so FBefore keeps the sets as they were on entry; FHeld is true
    // only when the copy was made, flagged and applied.
    const TCaps raised(cap_dup(before));
    cap_value_t read = CAP_DAC_READ_SEARCH;
    FHeld = raised && cap_set_flag(raised.get(), CAP_EFFECTIVE, 1, &read, CAP_SET) == 0 &&
            cap_set_proc(raised.get()) == 0;
}

TReadPrivilege::~TReadPrivilege() {
    restore(FBefore);
}

// FBefore stays null unless the lowered sets were applied, so the destructor restores only after a
// real change.
TPrivilegesLowered::TPrivilegesLowered() : FBefore(nullptr) {
    TCaps before(cap_get_proc());
    if (!before || !anyEffective(before.get()))
        return; // the usual case: nothing to lower, nothing to put back
    const TCaps lowered(cap_dup(before.get()));
    // release hands the snapshot to FBefore only on success; on any failure, before frees it at
    // the end of the constructor.
    if (lowered && cap_clear_flag(lowered.get(), CAP_EFFECTIVE) == 0 && cap_set_proc(lowered.get()) == 0)
        FBefore = before.release();
}

TPrivilegesLowered::~TPrivilegesLowered() {
    restore(FBefore);
}

} // namespace tessora::platform
