/* The count-table append done with shapelib's DBF API, as the peer of count_append.
 *   shp_count_append FILE COUNT
 * Built by ./scripts/bench: cc -O2 shp_count_append.c -lshp */
#include <shapefil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: shp_count_append FILE COUNT\n");
        return 2;
    }
    long count = strtol(argv[2], NULL, 10);
    DBFHandle dbf = DBFCreate(argv[1]);
    if (!dbf) return 1;
    DBFAddField(dbf, "CODIGO", FTString, 20, 0);
    DBFAddField(dbf, "LOJA", FTString, 4, 0);
    DBFAddField(dbf, "ESTOQUE", FTInteger, 6, 0);
    char code[24];
    char store[8];
    for (long i = 0; i < count; ++i) {
        snprintf(code, sizeof code, "P%07ld", i);
        snprintf(store, sizeof store, "L%03ld", i % 100);
        DBFWriteStringAttribute(dbf, (int)i, 0, code);
        DBFWriteStringAttribute(dbf, (int)i, 1, store);
        DBFWriteIntegerAttribute(dbf, (int)i, 2, (int)(i % 1000));
    }
    DBFClose(dbf);
    return 0;
}
