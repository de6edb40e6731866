#pragma once
// Some file systems refuse calls that ext4 answers: FAT through its FUSE
// driver cannot grow a file with ftruncate ("Operation not permitted"), and
// several drivers know no rename flags. The layer falls back where it can
// (growing by writing zeros, plain renames in the safe order). Tests make a
// call refused here, the way such a driver does, to reach those paths
// without the driver.

namespace taldrove::platform {

// fsync: refused, it shows which writers ask for their records to be synced
// (a plain write never calls it).
enum class Call { ftruncate, renameNoReplace, renameExchange, fsync, count };

// While set (non-zero), `call` fails with `errnum` before the system is
// asked. Process-wide; 0 clears it.
void refuseForTesting(Call call, int errnum);
// The error number set for `call`, or 0.
int refusedForTesting(Call call);

}  // namespace taldrove::platform
