/* A station program in a few lines: opens the operation database that the equalizer publishes,
 * prints one station's record and one tag, and shows how failures are read (the companion
 * library's error record). Built against an installed libzqhKelt, with CMake (CMakeLists.txt)
 * or with pkg-config (Makefile).
 *
 *   consumer [STATION [TAG]]        default: FCS0101 FIC101
 *
 * The library finds the database through ZQ_TOP (and ZQ_IPC_PREFIX when the database was
 * published under a prefix), as every program of the station does. */
#include <stdio.h>
#include <string.h>

#include <zqhKelt/search.h>
#include <zqhKelt/station.h>
#include <zqhKelt/zqc.h>

/* Prints the failure the library recorded for this thread; returns the exit code. */
static int fail(const char* what) {
    _ZQCErrorInfo e;
    memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    fprintf(stderr, "consumer: %s: error 0x%08X: %.*s\n", what, (unsigned)e.Code, (int)sizeof e.Text, e.Text);
    return 1;
}

int main(int argc, char** argv) {
    const char* station = argc > 1 ? argv[1] : "FCS0101";
    const char* tag = argc > 2 ? argv[2] : "FIC101";

    /* Loading the library already opened the database when the equalizer was running; this
     * call opens it otherwise (a null project: the current one; 15: every segment). */
    _Kelt* h = OdOpen(NULL, OD_OPEN_ALL);
    if (!h) return fail("OdOpen");

    /* Names are fixed-width fields: 8 characters, NUL-padded, not necessarily terminated. */
    _OdtNames name;
    memset(&name, 0, sizeof name);
    strncpy(name.Name, station, sizeof name.Name);
    _OdtStnArea sa;
    _OdtStnInf inf;
    if (OdStnNo(h, &name, &sa) != 0) return fail(station);
    _OdtStnNo no = {sa.StnNo};
    if (OdStnInf(h, &no, &inf) != 0) return fail(station);
    printf("station %.8s: number 0x%04X, plant %.8s, %d areas, generation %u\n", inf.StnName,
           (unsigned)inf.StnNo, inf.PlantName, (int)inf.AreaCount, (unsigned)inf.GenNo);

    /* The tag search hands the general semaphore to the caller on every return: copy what is
     * needed, then release it once. */
    _OdtTagPlant tp;
    memset(&tp, 0, sizeof tp);
    strncpy(tp.TagName, tag, sizeof tp.TagName);
    _OdtTagRec rec;
    const void* found = OdiSearchTags(&tp);
    if (found) memcpy(&rec, found, sizeof rec);
    _OdtBinElem elem = Od_BinElem;
    OdiSemFree();
    if (!found) return fail(tag);
    printf("tag %.16s: station 0x%04X, area %u, element type %u, element %u, plant %u\n", rec.TagName,
           (unsigned)elem.StnNo, (unsigned)elem.AreaNo, (unsigned)rec.E2, (unsigned)rec.ElemNo,
           (unsigned)rec.PlantNo);

    OdClose(h);
    return 0;
}
