/*
 * Turns code addresses into function names by reading the symbol table of the running executable.
 * The table is loaded once, on the first lookup, into a list sorted by start address, which each
 * address then searches. Symbol values are shifted by the program's load bias, so they compare
 * directly with addresses from a live stack. If the table cannot be read, the list is empty and
 * every address yields "?".
 */
#include "symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zqtest {

namespace {

// A function's run-time range, with end exclusive.
struct Symbol {
    uintptr_t start;
    uintptr_t end;
    std::string name;
};

int findBias(struct dl_phdr_info *info, size_t, void *data) {
    // The first object reported is the program itself.
    *static_cast<uintptr_t *>(data) = info->dlpi_addr;
    // A nonzero return stops the iteration, so later shared objects cannot overwrite the bias.
    return 1;
}

// Cuts the parameter list first, because a "::" inside it would mislead rfind:
// "zqtest::readFile(std::string const&)" becomes "readFile". Names that do not demangle, such as C
// functions, start from their raw form.
std::string plainName(const char *raw) {
    int status = 0;
    char *demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : raw;
    free(demangled);
    size_t paren = name.find('(');
    if (paren != std::string::npos) name.erase(paren);
    size_t colon = name.rfind("::");
    if (colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

std::vector<Symbol> loadSymbols() {
    std::vector<Symbol> out;
    int fd = open("/proc/self/exe", O_RDONLY);
    if (fd < 0) return out;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return out;
    }
    void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return out;
    const char *base = static_cast<const char *>(map);
    auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(base);
    auto *sh = reinterpret_cast<const ElfW(Shdr) *>(base + eh->e_shoff);
    uintptr_t bias = 0;
    dl_iterate_phdr(findBias, &bias);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_SYMTAB) continue;
        auto *syms = reinterpret_cast<const ElfW(Sym) *>(base + sh[i].sh_offset);
        // For a symbol table, sh_link is the section index of its string table.
        const char *names = base + sh[sh[i].sh_link].sh_offset;
        size_t count = sh[i].sh_size / sizeof(ElfW(Sym));
        for (size_t k = 0; k < count; ++k) {
            // A symbol of size zero covers no address and could never match.
            if (ELF32_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_size == 0) continue;
            // ARM marks Thumb code with the low bit.
            uintptr_t start = (syms[k].st_value & ~uintptr_t(1)) + bias;
            out.push_back({start, start + syms[k].st_size, plainName(names + syms[k].st_name)});
        }
    }
    munmap(map, static_cast<size_t>(st.st_size));
    // The binary search in functionNames relies on this order.
    std::sort(out.begin(), out.end(), [](const Symbol &a, const Symbol &b) { return a.start < b.start; });
    return out;
}

} // namespace

std::vector<std::string> functionNames(void *const *pcs, int count) {
    static const std::vector<Symbol> symbols = loadSymbols();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // A return address points behind the call.
        uintptr_t pc = reinterpret_cast<uintptr_t>(pcs[i]) - 1;
        // Finds the first symbol starting after pc, so the candidate is the one before it. With
        // ranges 100-140 and 200-260, pc 150 lands on the second, and the first ends too early,
        // giving "?".
        auto it = std::upper_bound(symbols.begin(), symbols.end(), pc,
                                   [](uintptr_t v, const Symbol &s) { return v < s.start; });
        if (it != symbols.begin() && pc < (it - 1)->end) names.push_back((it - 1)->name);
        else names.push_back("?");
    }
    return names;
}

} // namespace zqtest
