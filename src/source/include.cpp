// Placeholder include stack: opens the template so that Run works.
#include <unistd.h>
#include "source/source.h"

int32_t doInclude(const char *path, int32_t recordLevel) {
    (void)recordLevel;
    if (!path) return -1;
    int32_t fd = inpr->callbacks->openTemplate(inpr, path);
    if (fd == -1) return -1;
    close(fd);
    return 1;
}

int32_t doExclude(void) { return 0; }
void zqCloseAllIncludes(void) {}
void readInput(char *dest, int32_t *result, int32_t max) { (void)dest; (void)max; *result = 0; }
int32_t dataToToken(const char *text, int32_t cutAtBlank) { (void)text; (void)cutAtBlank; return 0; }
