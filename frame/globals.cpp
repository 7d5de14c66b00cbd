// The exported globals of the library and the frame functions that only touch them.
#include <cstring>

#include "od_frame.h"

// Od_CSection is raw exported storage that od_cs() reinterprets as the platform's type; if it were
// smaller, initialising the section would overwrite neighbouring memory.
static_assert(sizeof(_OdtCSection) >= sizeof(plat::CriticalSection));
static_assert(alignof(plat::CriticalSection) == 8);

OD_BEGIN_C
OD_API _Kelt Od_Kelt;
OD_API _Kelt* od = &Od_Kelt;
alignas(8) OD_API _OdtCSection Od_CSection;
OD_API char Od_Sydata[260];
OD_API char Od_DbPath[260];
OD_API char Od_SpConf[260];
OD_API char Od_Resource[260];
OD_API char Od_MemSize[8];
OD_API char Od_OpsType[8];
OD_API _OdtDBFiles Od_DBFiles[OD_DBFILES];
// Despite the names, od_install_segment stores each segment's base address here, not its end;
// Od_Shm3Ptr and Od_Shm4Ptr hold the same addresses, typed.
OD_API uintptr_t Od_Shm1Top;
OD_API uintptr_t Od_Shm2Top;
OD_API uintptr_t Od_Shm3Top;
OD_API uintptr_t Od_Shm4Top;
OD_API _OdtShm3PtrBlk* Od_Shm3Ptr;
OD_API _OdtShm4PtrBlk* Od_Shm4Ptr;
OD_API uint32_t Od_Prime[4];
OD_API uint32_t Od_PrimeBin;
OD_API uint32_t Od_PrimeStn;
OD_API _OdtBinElem Od_BinElem;
OD_API _OdtErrHist Od_ErrHist;
OD_API COdShmMng* g_ShmMng;
OD_END_C

plat::CriticalSection* od_cs() { return reinterpret_cast<plat::CriticalSection*>(&Od_CSection); }

// Releases nothing and leaves the database open; KeltClose does the real closing.
OD_EXTERN_C OD_API int OdClose(_Kelt*) noexcept { return 0; }

// A null handle is skipped and the caller's variable is cleared, so a repeated call closes nothing
// twice.
static void close_handle_unguarded(void** h) {
    if (*h) plat::close_handle(static_cast<plat::Handle>(reinterpret_cast<uintptr_t>(*h)));
    *h = nullptr;
}

OD_EXTERN_C OD_API void OdiCloseHandle(void** h) {
    od_guarded([&] { close_handle_unguarded(h); });
}
