/* What the top folder offers inside the library: the exported functions are
 * declared in the public header. */
#ifndef ZQ_API_H
#define ZQ_API_H

#include "base/interp.h"

ZQ_BEGIN_DECLS
/* Frees the record kept from the last Destroy for the next Create. */
void zqReleaseSpareRecord(void);
ZQ_END_DECLS

#endif
