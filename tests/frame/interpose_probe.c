/* A program with a global of its own that has the name of one of the library's exported
   globals, unrelated to it: the library must go on using its own. It declares the two
   functions it calls itself (the library's header declares the other `od`). Exit code 0 when
   the station query answers, 1 when it fails, 2 when the program's own variable was touched. */
#include <stdint.h>

/* The program's own, an int, visible to the dynamic linker as every global of an interpreter is. */
__attribute__((visibility("default"))) int od = 7;

typedef struct Kelt Kelt;
Kelt* OdOpen(void* project, int flags);
int OdStnInf(Kelt* h, uint16_t* stn, void* out);

int main(void) {
    static unsigned char out[4096];
    uint16_t stn = 0x0101;
    Kelt* h = OdOpen(0, 15);
    if (!h) return 1;
    if (OdStnInf(h, &stn, out) != 0) return 1;
    return od == 7 ? 0 : 2;
}
