/* SPDX-License-Identifier: MIT */
/* crypt(3) as musl declares it, for compiling against musl's headers where
 * its crypt functions are not packaged: no crypt_gensalt, a small state. */
#ifndef _CRYPT_H
#define _CRYPT_H

#ifdef __cplusplus
extern "C" {
#endif

struct crypt_data {
    int initialized;
    char __buf[256];
};

char *crypt(const char *key, const char *setting);
char *crypt_r(const char *key, const char *setting, struct crypt_data *data);

#ifdef __cplusplus
}
#endif

#endif
