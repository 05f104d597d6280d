/* A host in C, built only from an installed tree through pkg-config's
 * brenmar-abi: the module's C interface compiles as C (its own compile-time
 * checks pin every record's layout to the module's). */
#include <stdio.h>

#include "brenmar/module_abi.h"

int main(void) {
  printf("module %s, Challenge %zu bytes, Solution %zu bytes, out of fuel exits %d\n", BRENMAR_MODULE_FILE_NAME,
         sizeof(Challenge), sizeof(Solution), BRENMAR_FUEL_EXHAUSTED_STATUS);
  return 0;
}
