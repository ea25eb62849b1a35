// SPDX-License-Identifier: MIT
/* The template language's commands, one row each. Everything that knows the
 * command words reads them here: the grammar takes each command's id and
 * argument counts from it (at compile time: nothing of the table reaches
 * the shipped library), the checker its words, arities and suggestions, the
 * language server its completion and hover, and the tests hold the
 * scanner's keyword rules and the reference's command list against it.
 *
 * A new command is a row here, its keyword rule in source/scanner.l, its
 * production in grammar/grammar.y and its case in the executor. */
#ifndef ZQ_COMMANDS_H
#define ZQ_COMMANDS_H

#include "source/token.h"
#include "tree/cmdtree.h"

struct CommandInfo {
    int token;      /* what the scanner returns for its opener */
    uint32_t id;    /* CommandId of the tree the grammar builds */
    const char *word; /* as written after "<?", as messages name it: "echo", "if eq", "calc +" */
    /* The arguments its productions take; a repeat's closing bracket and
     * the index of an array's entry count as arguments. */
    int minArgs;
    int maxArgs;
    /* The word before the first blank may be left out ("<?eq 1 1?>"). */
    int leadOptional;
    const char *forms; /* every form, one a line, its values in capitals */
    const char *help;  /* one line */
};

/* ORDER TOKENS: by token code. */
inline constexpr CommandInfo kCommandTable[] = {
    {F_SETVARIABLE, CommandId::SETVARIABLE, "setvariable", 1, 1, 0, "<?setvariable var:NAME VALUE?>",
     "Sets the template variable NAME to VALUE, expanded without escaping; prints nothing."},
    {F_SETVARIABLEONCE, CommandId::SETVARIABLEONCE, "setvariableonce", 1, 1, 0, "<?setvariableonce var:NAME VALUE?>",
     "As setvariable, but only when the variable has no value yet."},
    {F_SETARRAY, CommandId::SETARRAY, "setvariable", 2, 2, 0, "<?setvariable var:NAME[INDEX] VALUE?>",
     "Sets the entry INDEX of the array NAME to VALUE; prints nothing."},
    {F_SETARRAYONCE, CommandId::SETARRAYONCE, "setvariableonce", 2, 2, 0, "<?setvariableonce var:NAME[INDEX] VALUE?>",
     "As setvariable of an entry, but only when the entry has no value yet."},
    {F_ECHO, CommandId::ECHO, "echo", 1, 1, 0, "<?echo VALUE?>",
     "Outputs VALUE; the variables, entries and numbered variables inserted into it are escaped for HTML."},
    {F_PRINT, CommandId::PRINT, "print", 1, 1, 0, "<?print VALUE?>", "Outputs VALUE without any escaping."},
    {F_PRINTJS, CommandId::PRINTJS, "printjs", 1, 1, 0, "<?printjs VALUE?>",
     "Outputs VALUE; the values inserted into it are escaped for a JavaScript string."},
    {F_INCLUDE, CommandId::INCLUDE, "include", 1, 1, 0, "<?include PATH?>",
     "Reads the template file PATH (relative to the site) here, as if its text and commands stood here."},
    {F_QUERY, CommandId::QUERY, "query", 1, 2, 0, "<?query NAME?>\n<?query NAME BODY?>",
     "Outputs BODY (else field 1) for the first row of the query NAME; inserted fields are escaped for HTML."},
    {F_QUERYTEXT, CommandId::QUERYTEXT, "querytext", 1, 2, 0, "<?querytext NAME?>\n<?querytext NAME BODY?>",
     "As query, for the first row, without escaping."},
    {F_QUERYJS, CommandId::QUERYJS, "queryjs", 1, 2, 0, "<?queryjs NAME?>\n<?queryjs NAME BODY?>",
     "As query, for the first row, escaped for JavaScript."},
    {F_MULTIQUERY, CommandId::MULTIQUERY, "multiquery", 1, 2, 0, "<?multiquery NAME?>\n<?multiquery NAME BODY?>",
     "Outputs BODY (else field 1) once per row of the query NAME; inserted fields are escaped for HTML."},
    {F_MULTIQUERYTEXT, CommandId::MULTIQUERYTEXT, "multiquerytext", 1, 2, 0,
     "<?multiquerytext NAME?>\n<?multiquerytext NAME BODY?>", "As multiquery, once per row, without escaping."},
    {F_MULTIQUERYJS, CommandId::MULTIQUERYJS, "multiqueryjs", 1, 2, 0, "<?multiqueryjs NAME?>\n<?multiqueryjs NAME BODY?>",
     "As multiquery, once per row, escaped for JavaScript."},
    {F_MULTIQUERYCOUNT, CommandId::MULTIQUERYCOUNT, "multiquerycount", 1, 2, 0, "<?multiquerycount NAME?>",
     "Prints the number of rows of the query NAME; -1 when the host fails it."},
    {F_REPEATINCL, CommandId::REPEATINCL, "repeat", 4, 4, 0,
     "<?repeat [ FROM TO ] BODY?>\n<?repeat [ FROM TO [ BODY?>",
     "Outputs BODY for each whole number from FROM on ($0): ']' after TO includes TO, '[' excludes it."},
    {F_REPEATEXCL, CommandId::REPEATEXCL, "repeat", 4, 4, 0,
     "<?repeat ] FROM TO ] BODY?>\n<?repeat ] FROM TO [ BODY?>",
     "As repeat [, but from the number after FROM."},
    {F_IFEQ, CommandId::IFEQ, "if eq", 2, 4, 1, "<?if eq LEFT RIGHT?>\n<?if eq LEFT RIGHT THEN?>\n<?if eq LEFT RIGHT THEN ELSE?>",
     "Prints 1 when LEFT equals RIGHT (as numbers where both are), else 0; with THEN outputs THEN, else ELSE."},
    {F_IFNEQ, CommandId::IFNEQ, "if neq", 2, 4, 1,
     "<?if neq LEFT RIGHT?>\n<?if neq LEFT RIGHT THEN?>\n<?if neq LEFT RIGHT THEN ELSE?>",
     "As if eq, when LEFT differs from RIGHT."},
    {F_IFGT, CommandId::IFGT, "if gt", 2, 4, 1, "<?if gt LEFT RIGHT?>\n<?if gt LEFT RIGHT THEN?>\n<?if gt LEFT RIGHT THEN ELSE?>",
     "As if eq, when LEFT is greater than RIGHT."},
    {F_IFGTE, CommandId::IFGTE, "if gte", 2, 4, 1,
     "<?if gte LEFT RIGHT?>\n<?if gte LEFT RIGHT THEN?>\n<?if gte LEFT RIGHT THEN ELSE?>",
     "As if eq, when LEFT is greater than or equal to RIGHT."},
    {F_IFLT, CommandId::IFLT, "if lt", 2, 4, 1, "<?if lt LEFT RIGHT?>\n<?if lt LEFT RIGHT THEN?>\n<?if lt LEFT RIGHT THEN ELSE?>",
     "As if eq, when LEFT is less than RIGHT."},
    {F_IFLTE, CommandId::IFLTE, "if lte", 2, 4, 1,
     "<?if lte LEFT RIGHT?>\n<?if lte LEFT RIGHT THEN?>\n<?if lte LEFT RIGHT THEN ELSE?>",
     "As if eq, when LEFT is less than or equal to RIGHT."},
    {F_IFAND, CommandId::IFAND, "if and", 2, 4, 1,
     "<?if and LEFT RIGHT?>\n<?if and LEFT RIGHT THEN?>\n<?if and LEFT RIGHT THEN ELSE?>",
     "As if eq, when both are true (a text is true unless empty or starting with 0)."},
    {F_IFOR, CommandId::IFOR, "if or", 2, 4, 1, "<?if or LEFT RIGHT?>\n<?if or LEFT RIGHT THEN?>\n<?if or LEFT RIGHT THEN ELSE?>",
     "As if eq, when at least one is true."},
    {F_CALCPLUS, CommandId::CALCPLUS, "calc +", 2, 2, 0, "<?calc + LEFT RIGHT?>", "Prints LEFT + RIGHT."},
    {F_CALCMIN, CommandId::CALCMIN, "calc -", 2, 2, 0, "<?calc - LEFT RIGHT?>", "Prints LEFT - RIGHT."},
    {F_CALCMULT, CommandId::CALCMULT, "calc *", 2, 2, 0, "<?calc * LEFT RIGHT?>", "Prints LEFT * RIGHT."},
    {F_CALCDIV, CommandId::CALCDIV, "calc /", 2, 2, 0, "<?calc / LEFT RIGHT?>",
     "Prints LEFT / RIGHT; inf, -inf or nan for a division by zero."},
    {F_ERRORFOUND, CommandId::ERRORFOUND, "error found", 0, 0, 0, "<?error found ?>",
     "Prints 1 when the host reports an error of the last action, else 0."},
    {F_ERRORMESSAGE, CommandId::ERRORMESSAGE, "error message", 0, 1, 0, "<?error message ?>\n<?error message BODY?>",
     "Outputs BODY with the host's error message as $1, or the message itself; not escaped."},
    {F_BASE64, CommandId::BASE64, "base64", 1, 1, 0, "<?base64 PATH?>",
     "Writes the contents of the file PATH, Base64-encoded without line breaks, straight to the page."},
};

inline constexpr int kCommandCount = static_cast<int>(sizeof kCommandTable / sizeof kCommandTable[0]);

/* The row of a token, or -1 for a token that opens no command. (Indexes,
 * not pointers: a sanitizer's build cannot compare pointers at compile
 * time.) */
constexpr int commandIndex(int token) {
    for (int i = 0; i < kCommandCount; ++i)
        if (kCommandTable[i].token == token) return i;
    return -1;
}

/* The row of a token, or null. */
constexpr const CommandInfo *commandOfToken(int token) {
    return commandIndex(token) < 0 ? nullptr : &kCommandTable[commandIndex(token)];
}

/* The id of a production of token with args arguments, checked against
 * the table where the grammar is compiled. */
template <int Token, int Args> constexpr uint32_t commandIdFor() {
    constexpr int row = commandIndex(Token);
    static_assert(row >= 0, "a token of the command table");
    static_assert(Args >= kCommandTable[row].minArgs && Args <= kCommandTable[row].maxArgs,
                  "a production the command table's arity allows");
    return kCommandTable[row].id;
}

constexpr bool commandTableInOrder() {
    for (int i = 1; i < kCommandCount; ++i)
        if (kCommandTable[i - 1].token >= kCommandTable[i].token) return false;
    for (const CommandInfo &c : kCommandTable)
        if (c.minArgs < 0 || c.minArgs > c.maxArgs || c.maxArgs > 4) return false;
    return true;
}
static_assert(commandTableInOrder(), "ORDER TOKENS: one row per token, by code, arities that hold");

#endif
