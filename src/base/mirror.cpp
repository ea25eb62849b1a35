// SPDX-License-Identifier: MIT
// Exported data objects that the main program copied at load time.
//
// The library binds its own references to its own definitions, so that a
// host's global of the same name cannot change what the library does. A host
// that declares one of the library's objects extern and is linked without
// position-independent data access (most executables, PIE too) reads and
// writes a copy of it in its own image, made by a copy relocation. Those
// copies are found here once, from the main program's relocations, and kept
// equal to the library's objects wherever control passes between host and
// library: the library's values go to the copies when a public function
// returns or a callback is called, the copies' to the library when a public
// function is entered or a callback returns.
#include <link.h>
#include <string.h>

#include "base/common.h"

#if defined(__x86_64__)
#define ZQ_COPY_RELOC R_X86_64_COPY
#elif defined(__i386__)
#define ZQ_COPY_RELOC R_386_COPY
#elif defined(__aarch64__)
#define ZQ_COPY_RELOC R_AARCH64_COPY
#elif defined(__arm__)
#define ZQ_COPY_RELOC R_ARM_COPY
#elif defined(__mips__)
#define ZQ_COPY_RELOC R_MIPS_COPY
#endif

#if __SIZEOF_POINTER__ == 8
#define ZQ_R_SYM ELF64_R_SYM
#define ZQ_R_TYPE ELF64_R_TYPE
#else
#define ZQ_R_SYM ELF32_R_SYM
#define ZQ_R_TYPE ELF32_R_TYPE
#endif

ZqMirror zqMirrors[ZQ_MAX_MIRRORS];
int32_t zqMirrorCount;

void zqMirrorToHost(void) {
    for (int32_t i = 0; i < zqMirrorCount; ++i) memcpy(zqMirrors[i].copy, zqMirrors[i].own, zqMirrors[i].size);
}

void zqMirrorFromHost(void) {
    for (int32_t i = 0; i < zqMirrorCount; ++i) memcpy(zqMirrors[i].own, zqMirrors[i].copy, zqMirrors[i].size);
}

#ifdef ZQ_COPY_RELOC
namespace {

// The dynamic tables of one loaded object.
struct Tables {
    ElfW(Addr) base;
    const ElfW(Sym) *symbols;
    const char *names;
    uint32_t symbolCount;
    const char *relocs;
    size_t relocSize, relocEntry;
    bool withAddend;
};

// The loader may have relocated the table addresses of a dynamic section
// in place, or not (read-only sections, other C libraries).
ElfW(Addr) tableAddress(ElfW(Addr) base, ElfW(Addr) value) { return value < base ? value + base : value; }

// The number of dynamic symbols from a GNU hash table: behind the highest
// bucket's chain.
uint32_t gnuHashCount(const uint32_t *table) {
    uint32_t buckets = table[0], offset = table[1], bloomWords = table[2];
    const uint32_t *bucket = reinterpret_cast<const uint32_t *>(reinterpret_cast<const ElfW(Addr) *>(table + 4) + bloomWords);
    const uint32_t *chain = bucket + buckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < buckets; ++i)
        if (bucket[i] > last) last = bucket[i];
    if (last < offset) return offset;
    while (!(chain[last - offset] & 1)) ++last;
    return last + 1;
}

bool readTables(const dl_phdr_info *info, Tables *t) {
    memset(t, 0, sizeof *t);
    t->base = info->dlpi_addr;
    const ElfW(Dyn) *dyn = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dyn = reinterpret_cast<const ElfW(Dyn) *>(t->base + info->dlpi_phdr[i].p_vaddr);
    if (!dyn) return false;
    for (; dyn->d_tag != DT_NULL; ++dyn) {
        ElfW(Addr) at = tableAddress(t->base, dyn->d_un.d_ptr);
        switch (dyn->d_tag) {
        case DT_SYMTAB: t->symbols = reinterpret_cast<const ElfW(Sym) *>(at); break;
        case DT_STRTAB: t->names = reinterpret_cast<const char *>(at); break;
        case DT_HASH: t->symbolCount = reinterpret_cast<const uint32_t *>(at)[1]; break;
        case DT_GNU_HASH:
            if (!t->symbolCount) t->symbolCount = gnuHashCount(reinterpret_cast<const uint32_t *>(at));
            break;
        case DT_RELA: t->relocs = reinterpret_cast<const char *>(at); t->withAddend = true; break;
        case DT_RELASZ: t->relocSize = dyn->d_un.d_val; break;
        case DT_RELAENT: t->relocEntry = dyn->d_un.d_val; break;
        case DT_REL: t->relocs = reinterpret_cast<const char *>(at); break;
        case DT_RELSZ: t->relocSize = dyn->d_un.d_val; break;
        case DT_RELENT: t->relocEntry = dyn->d_un.d_val; break;
        default: break;
        }
    }
    if (!t->relocEntry) t->relocEntry = t->withAddend ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
    return t->symbols && t->names;
}

bool contains(const dl_phdr_info *info, const void *address) {
    ElfW(Addr) a = reinterpret_cast<ElfW(Addr)>(address);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type == PT_LOAD && a >= info->dlpi_addr + p.p_vaddr && a < info->dlpi_addr + p.p_vaddr + p.p_memsz)
            return true;
    }
    return false;
}

// A data object this library defines and exports, by name.
const ElfW(Sym) *ownObject(const Tables &own, const char *name) {
    for (uint32_t i = 1; i < own.symbolCount; ++i) {
        const ElfW(Sym) &s = own.symbols[i];
        if (s.st_shndx != SHN_UNDEF && ELF32_ST_TYPE(s.st_info) == STT_OBJECT &&
            ELF32_ST_BIND(s.st_info) != STB_LOCAL && strcmp(own.names + s.st_name, name) == 0)
            return &s;
    }
    return nullptr;
}

struct Search {
    bool mainSeen;
    Tables main;
    bool ownFound;
    Tables own;
};

int visit(dl_phdr_info *info, size_t, void *data) {
    Search *s = static_cast<Search *>(data);
    // The main program comes first.
    if (!s->mainSeen) {
        s->mainSeen = true;
        // Linked into the program itself, the library has no copies.
        if (contains(info, reinterpret_cast<const void *>(&zqMirrorToHost))) return 1;
        if (!readTables(info, &s->main)) return 1;
        return 0;
    }
    if (!contains(info, reinterpret_cast<const void *>(&zqMirrorToHost))) return 0;
    s->ownFound = readTables(info, &s->own);
    return 1;
}

__attribute__((constructor)) void findCopies(void) {
    Search s;
    memset(&s, 0, sizeof s);
    dl_iterate_phdr(visit, &s);
    if (!s.ownFound || !s.main.relocs || !s.main.relocEntry) return;
    const Tables &m = s.main;
    for (size_t at = 0; at + m.relocEntry <= m.relocSize && zqMirrorCount < ZQ_MAX_MIRRORS; at += m.relocEntry) {
        const ElfW(Rel) *r = reinterpret_cast<const ElfW(Rel) *>(m.relocs + at);
        if (ZQ_R_TYPE(r->r_info) != ZQ_COPY_RELOC) continue;
        const ElfW(Sym) &copied = m.symbols[ZQ_R_SYM(r->r_info)];
        const ElfW(Sym) *own = ownObject(s.own, m.names + copied.st_name);
        if (!own) continue;
        ZqMirror &mirror = zqMirrors[zqMirrorCount++];
        mirror.own = reinterpret_cast<void *>(s.own.base + own->st_value);
        mirror.copy = reinterpret_cast<void *>(m.base + r->r_offset);
        mirror.size = copied.st_size < own->st_size ? copied.st_size : own->st_size;
    }
}

} // namespace
#endif
