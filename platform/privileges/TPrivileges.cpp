#include "platform/privileges/TPrivileges.h"

#include <sys/capability.h>

#include <memory>

namespace tessora::platform {

namespace {

struct TCapFree {
    void operator()(void* p) const { cap_free(p); }
};

bool setEffective(cap_value_t capability, bool enable) {
    std::unique_ptr<std::remove_pointer_t<cap_t>, TCapFree> caps(cap_get_proc());
    if (!caps)
        return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    if (cap_get_flag(caps.get(), capability, CAP_PERMITTED, &permitted) != 0)
        return false;
    if (enable && permitted != CAP_SET)
        return false;
    if (cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &capability, enable ? CAP_SET : CAP_CLEAR) != 0)
        return false;
    return cap_set_proc(caps.get()) == 0;
}

} // namespace

bool BackupPrivilege(bool ToEnable) {
    return setEffective(CAP_DAC_READ_SEARCH, ToEnable);
}
bool RestorePrivilege(bool ToEnable) {
    return setEffective(CAP_DAC_OVERRIDE, ToEnable);
}
bool SecurityPrivilege(bool ToEnable) {
    return setEffective(CAP_AUDIT_READ, ToEnable);
}

} // namespace tessora::platform
