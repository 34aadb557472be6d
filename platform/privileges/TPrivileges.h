// The process's own privileges, as Linux capabilities:
//   BackupPrivilege    CAP_DAC_READ_SEARCH  read any file and folder
//   RestorePrivilege   CAP_DAC_OVERRIDE     write any file
//   SecurityPrivilege  CAP_AUDIT_READ       read the audit log
// Enabling raises the capability into the effective set when the permitted set holds it;
// disabling lowers it. Each returns whether the change took effect.
#pragma once

namespace tessora::platform {

bool BackupPrivilege(bool ToEnable);
bool RestorePrivilege(bool ToEnable);
bool SecurityPrivilege(bool ToEnable);

} // namespace tessora::platform
