// Error recording of the library: the one recorder every failure goes through, the not-found
// message builder and the error-history ring. Nothing here may fail or allocate.
#include <cstdio>
#include <cstring>

#include "od_frame.h"
#include "zqc.h"

const char* od_module_name(const char* path) {
    // Runs at every semaphore lock (the holder is recorded by module): two library scans.
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    if (!slash || (back && back > slash)) slash = back;
    return slash ? slash + 1 : path;
}

void od_record(uint32_t code, const char* message, OdWhere where, uint16_t module) {
    _ZQCSetError(module, od_module_name(where.file_name()), where.line(), code, message);
}

void od_error_log(const char* text, OdWhere where) {
    _ZQCPutErrorLog(text, od_module_name(where.file_name()), where.line());
}

OD_EXTERN_C OD_API void OdiMakeErrMsg(char* dst, const char* prefix, const char* name) {
    size_t n = 0;
    for (const char* p = prefix; p && *p && n < 32; ++p) dst[n++] = *p;
    for (const char* p = name; p && *p && n < 32; ++p) dst[n++] = *p;
    if (n < 32) dst[n] = '\0';
    dst[31] = '\0';
}

OD_EXTERN_C OD_API void OdiSaveErr(char* /*name*/) {
    uint16_t index = Od_ErrHist.Next;
    if (index >= OD_ERRHIST) index = 0;
    _ZQCErrorInfo last;
    std::memset(&last, 0, sizeof last);
    ZQCGetError(&last);
    _OdtErrHistEnt& e = Od_ErrHist.Ent[index];
    e.Code = last.Code;
    e.Value = last.Line;
    e.Module = last.Module;
    std::memcpy(e.Text, last.Text, sizeof e.Text);
    Od_ErrHist.Next = static_cast<uint16_t>(index + 1);
}

void od_record_current_exception(OdWhere where) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        od_record(plat::kErrNotEnoughMemory, "<KELT> out of memory", where);
    } catch (const std::exception& e) {
        // The text is cut to the record's width by the recorder; what() of a standard exception
        // does not allocate.
        char msg[64];
        std::snprintf(msg, sizeof msg, "<KELT> %s", e.what());
        od_record(OD_ERR_PARAM, msg, where);
    } catch (...) {
        od_record(OD_ERR_PARAM, "<KELT> unexpected failure", where);
    }
}

void od_make_field_msg(char* dst, const char* prefix, const char* field, size_t width) {
    char name[33] = {};
    if (field) std::memcpy(name, field, strnlen(field, width < 32 ? width : 32));
    OdiMakeErrMsg(dst, prefix, field ? name : nullptr);
}

void od_record_unpublished(OdWhere where) {
    od_record(OD_ERR_NODATA, "<KELT> no database published", where);
}
