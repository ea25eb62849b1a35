/* SPDX-License-Identifier: MIT */
/* Builds text database images as the database compiler does: nodes in
 * breadth-first order, children sorted by their first byte, words written
 * byte by byte little-endian. */
#include "dbimage.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    kHeaderSize = 16,
    kNodeSize = 8,
    kMaxLabel = 4094, /* a text starts at most 4095 bytes after its label */
    kDistanceShift = 20
};
#define kMaxNodes ((size_t)1 << 20)      /* child indexes have 20 bits */
#define kMaxArrayBytes ((size_t)1 << 30) /* string offsets have 30 bits */
#define kMoreSiblings 0x40000000u

typedef struct Node {
    size_t lo, hi; /* the range of sorted entries below this node */
    size_t depth;  /* key bytes consumed at the end of this node's label */
    size_t labelStart, labelLength;
    int hasText;
    size_t firstChild, childCount;
} Node;

static int compareKeys(const void *x, const void *y) {
    const DbEntry *a = x, *b = y;
    size_t n = a->keyLength < b->keyLength ? a->keyLength : b->keyLength;
    int c = n ? memcmp(a->key, b->key, n) : 0; /* memcmp compares unsigned bytes */
    if (c != 0) return c;
    return a->keyLength < b->keyLength ? -1 : a->keyLength > b->keyLength;
}

static void putWord(char *out, uint32_t w) {
    out[0] = (char)(w & 0xFF);
    out[1] = (char)((w >> 8) & 0xFF);
    out[2] = (char)((w >> 16) & 0xFF);
    out[3] = (char)((w >> 24) & 0xFF);
}

static unsigned keyByte(const DbEntry *e, size_t at) { return (unsigned char)e->key[at]; }

int dbBuildImage(DbEntry *entries, size_t count, char **image, size_t *size, char *error, size_t errorSize) {
    for (size_t i = 0; i < count; ++i) {
        if (memchr(entries[i].key, 0, entries[i].keyLength) || memchr(entries[i].text, 0, entries[i].textLength)) {
            snprintf(error, errorSize, "key '%.*s' or its text holds a NUL byte", (int)entries[i].keyLength,
                     entries[i].key);
            return -1;
        }
    }
    if (count) qsort(entries, count, sizeof *entries, compareKeys);
    for (size_t i = 1; i < count; ++i) {
        if (compareKeys(&entries[i], &entries[i - 1]) == 0) {
            snprintf(error, errorSize, "duplicate key '%.*s'", (int)entries[i].keyLength, entries[i].key);
            return -1;
        }
    }

    /* The node array is its own queue: node i's children are appended as
     * one block when i is expanded. */
    size_t capacity = 16, used = 1;
    Node *nodes = malloc(capacity * sizeof *nodes);
    if (!nodes) abort();
    nodes[0] = (Node){0, count, 0, 0, 0, count > 0 && entries[0].keyLength == 0, 0, 0};
    for (size_t i = 0; i < used; ++i) {
        Node node = nodes[i];
        size_t at = node.lo + (node.hasText ? 1 : 0);
        size_t first = used;
        while (at < node.hi) {
            /* The group of entries whose next byte is the same; sorted, its
             * common prefix is that of its first and last keys. */
            unsigned byte = keyByte(&entries[at], node.depth);
            size_t end = at + 1;
            while (end < node.hi && keyByte(&entries[end], node.depth) == byte) ++end;
            const DbEntry *a = &entries[at], *b = &entries[end - 1];
            size_t most = a->keyLength < b->keyLength ? a->keyLength : b->keyLength;
            if (most > node.depth + kMaxLabel) most = node.depth + kMaxLabel;
            most -= node.depth;
            size_t length = 1;
            while (length < most && a->key[node.depth + length] == b->key[node.depth + length]) ++length;
            size_t depth = node.depth + length;
            if (used == kMaxNodes) {
                snprintf(error, errorSize, "too many nodes for the format (at most %zu)", kMaxNodes);
                free(nodes);
                return -1;
            }
            if (used == capacity) {
                capacity *= 2;
                nodes = realloc(nodes, capacity * sizeof *nodes);
                if (!nodes) abort();
            }
            nodes[used++] = (Node){at, end, depth, node.depth, length, a->keyLength == depth, 0, 0};
            at = end;
        }
        nodes[i].firstChild = used > first ? first : 0;
        nodes[i].childCount = used - first;
    }

    size_t arrayBytes = used * kNodeSize, stringBytes = 0;
    for (size_t i = 0; i < used; ++i)
        stringBytes += nodes[i].labelLength + 1 + (nodes[i].hasText ? entries[nodes[i].lo].textLength + 1 : 0);
    if (arrayBytes + stringBytes > kMaxArrayBytes) {
        snprintf(error, errorSize, "database too large for the format (nodes and strings over 1 GiB)");
        free(nodes);
        return -1;
    }

    *size = kHeaderSize + arrayBytes + stringBytes;
    char *out = calloc(1, *size);
    /* Every child but the last of its parent says that more follow. */
    unsigned char *more = calloc(used, 1);
    if (!out || !more) abort();
    for (size_t p = 0; p < used; ++p)
        for (size_t c = 0; c + 1 < nodes[p].childCount; ++c) more[nodes[p].firstChild + c] = 1;
    memcpy(out, "zqtextdb", 8);
    putWord(out + 8, 1);
    putWord(out + 12, (uint32_t)used);
    size_t offset = arrayBytes; /* string offsets count from the node array */
    for (size_t i = 0; i < used; ++i) {
        const Node *n = &nodes[i];
        size_t labelOffset = offset;
        if (n->labelLength) memcpy(out + kHeaderSize + offset, entries[n->lo].key + n->labelStart, n->labelLength);
        offset += n->labelLength + 1;
        uint32_t distance = 0;
        if (n->hasText) {
            const DbEntry *e = &entries[n->lo];
            distance = (uint32_t)(n->labelLength + 1);
            memcpy(out + kHeaderSize + offset, e->text, e->textLength);
            offset += e->textLength + 1;
        }
        putWord(out + kHeaderSize + i * kNodeSize, (uint32_t)n->firstChild | distance << kDistanceShift);
        putWord(out + kHeaderSize + i * kNodeSize + 4, (uint32_t)labelOffset | (more[i] ? kMoreSiblings : 0));
    }
    free(more);
    free(nodes);
    *image = out;
    return 0;
}
