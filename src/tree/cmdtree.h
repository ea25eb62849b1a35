// SPDX-License-Identifier: MIT
/* Command trees built by the grammar and run by the executor. */
#ifndef ZQ_CMDTREE_H
#define ZQ_CMDTREE_H

#include "base/common.h"

/* ORDER ARGELEMKIND: the numbers are stored in the records. */
enum ArgElemKind : uint32_t {
    ELEM_CMD = 0,       /* nested command */
    ELEM_TEXT = 1,      /* ARG_TEXT */
    ELEM_GETVAR = 2,    /* ARG_GETVAR */
    ELEM_NUMVAR = 3,    /* ARG_NUMVAR */
    ELEM_GETARRAY = 4,  /* ARG_GETARRAY: the next element is the index */
    ELEM_MINARRAY = 5,  /* ARG_MINARRAY */
    ELEM_MAXARRAY = 6,  /* ARG_MAXARRAY */
};

struct Cmd;

/* What does not change between runs of an element is decoded once, when it
 * is built; the text stays the element's value. */
struct ArgElem {
    uint32_t kind;
    uint32_t length; /* bytes of the text of an ELEM_TEXT or of the name of an ELEM_GETARRAY */
    void *value;     /* Cmd for ELEM_CMD, owned text otherwise */
    ArgElem *next;
    int32_t whole;   /* ELEM_TEXT of one to seven decimal digits only: their value; ELEM_WORD for
                        a text that cannot be read as a number (its first non-blank byte cannot
                        begin one); -1 otherwise */
    int16_t level;   /* ELEM_NUMVAR: body level it names; -1 when the name cannot name one */
    int16_t field;   /* ELEM_NUMVAR: field it names, 0 for the index */
    uint32_t inText; /* made in its text's block (addTokenElem): freed with the text */
};

/* A numbered variable is "$F" (level 0) or "$LF", L a digit and F a digit or
 * a letter from a (10) to z (35). Splits a non-empty name into the level and
 * the field it spells, unchecked; returns the field character. */
static inline const char *splitNumvar(const char *name, int32_t *level, int32_t *field) {
    const char *fieldChar = name;
    *level = 0;
    if (name[1]) {
        *level = name[0] - '0';
        fieldChar = name + 1;
    }
    *field = *fieldChar <= '9' ? *fieldChar - '0' : *fieldChar - 87;
    return fieldChar;
}

#define ELEM_WHOLE_DIGITS 7
#define ELEM_WORD (-2)

struct Arg {
    ArgElem *elems; /* never null in an existing Arg */
    Arg *next;
};

/* A new Arg comes with its first element, which is its last one (elements
 * are put in front): one block for both instead of two. */
struct ArgWithElem {
    Arg arg;
    ArgElem last;
};

/* Where the room for an element lies in a token's block: behind the text
 * of len bytes and its NUL. */
static inline size_t tokenRoomAt(size_t len) {
    return (len + 1 + alignof(ArgWithElem) - 1) & ~(alignof(ArgWithElem) - 1);
}

/* The size of a block for a token's text of len bytes that the tree may
 * take over: the text, its NUL, and room behind them for the element and
 * the Arg it may begin, which addTokenElem fills instead of allocating. */
static inline size_t tokenBlockSize(size_t len) { return tokenRoomAt(len) + sizeof(ArgWithElem); }

/* How an if or a calc whose operands are single elements runs, decided by
 * the executor (shapeCmd) once the command is complete. */
enum CmdShape : uint32_t {
    SHAPE_NONE = 0,  /* anything else */
    SHAPE_WORD = 1,  /* if eq or neq of a field ($N, N not 0), operand[1], and a word */
    SHAPE_WHOLE = 2, /* calc of literal whole numbers and loop indexes, operands in order */
    SHAPE_QUICK = 3, /* another if or calc of two operands of one text or one numbered variable */
};

/* An operand of a shaped command. */
struct CmdOperand {
    int32_t level; /* body level of a loop index or a field; -1 for a literal */
    int32_t value; /* a literal whole number's value, or a field's slot (the field less 1) */
};

struct Cmd {
    Arg *firstArg;
    uint32_t id;  /* CommandId */
    void *param;  /* owned: set target name, or repeat upper-bound flag */
    uint32_t shape;            /* CmdShape */
    uint32_t need;             /* argument-buffer room the literal operands and the indexes of a
                                  shaped command take when copied: a text with its NUL, ARG_ROOM_INDEX for an index */
    CmdOperand operand[2];
    const char *word;          /* SHAPE_WORD: the word's text */
    const ArgElem *branch[2];  /* an if's then and else branches where each is a single text */
    void *plan;                /* owned: how the rows of a query walk its body, once built */
};

/* Command flags, from bit 8 upwards. */
enum : uint32_t {
    CMDF_ARG1 = 0x100,
    CMDF_ARG2 = 0x200,
    CMDF_OUTPUT = 0x400,
    CMDF_HTML = 0x800,
    CMDF_JS = 0x1000,
    CMDF_QUERY = 0x2000,
    CMDF_IF = 0x4000,
    CMDF_CALC = 0x8000,
    CMDF_ERROR = 0x10000,
};

/* ORDER COMMANDID: kept in step with the static_asserts below. */
namespace CommandId {
constexpr uint32_t ECHO = 0xC01;
constexpr uint32_t PRINT = 0x402;
constexpr uint32_t PRINTJS = 0x1403;
constexpr uint32_t SETVARIABLE = 0x104;
constexpr uint32_t SETVARIABLEONCE = 0x105;
constexpr uint32_t SETARRAY = 0x306;
constexpr uint32_t SETARRAYONCE = 0x307;
constexpr uint32_t INCLUDE = 0x108;
constexpr uint32_t QUERY = 0x2D09;
constexpr uint32_t QUERYTEXT = 0x250A;
constexpr uint32_t QUERYJS = 0x350B;
constexpr uint32_t MULTIQUERY = 0x2D0C;
constexpr uint32_t MULTIQUERYTEXT = 0x250D;
constexpr uint32_t MULTIQUERYJS = 0x350E;
constexpr uint32_t MULTIQUERYCOUNT = 0x210F;
constexpr uint32_t REPEATINCL = 0x700;
constexpr uint32_t REPEATEXCL = 0x701;
constexpr uint32_t IFEQ = 0x4702;
constexpr uint32_t IFNEQ = 0x4713;
constexpr uint32_t IFGT = 0x4714;
constexpr uint32_t IFGTE = 0x4715;
constexpr uint32_t IFLT = 0x4716;
constexpr uint32_t IFLTE = 0x4717;
constexpr uint32_t IFAND = 0x4718;
constexpr uint32_t IFOR = 0x4719;
constexpr uint32_t CALCPLUS = 0x831A;
constexpr uint32_t CALCMIN = 0x831B;
constexpr uint32_t CALCMULT = 0x831C;
constexpr uint32_t CALCDIV = 0x831D;
constexpr uint32_t BASE64 = 0x120;
constexpr uint32_t ERRORMESSAGE = 0x1041F;
constexpr uint32_t ERRORFOUND = 0x1001E;
} // namespace CommandId

static_assert(CommandId::ECHO == 3073 && CommandId::PRINT == 1026 && CommandId::PRINTJS == 5123, "output ids");
static_assert(CommandId::SETVARIABLE == 260 && CommandId::SETVARIABLEONCE == 261, "set ids");
static_assert(CommandId::SETARRAY == 774 && CommandId::SETARRAYONCE == 775, "set array ids");
static_assert(CommandId::INCLUDE == 264 && CommandId::BASE64 == 288, "include and base64 ids");
static_assert(CommandId::QUERY == 11529 && CommandId::QUERYTEXT == 9482 && CommandId::QUERYJS == 13579, "query ids");
static_assert(CommandId::MULTIQUERY == 11532 && CommandId::MULTIQUERYTEXT == 9485 &&
                  CommandId::MULTIQUERYJS == 13582 && CommandId::MULTIQUERYCOUNT == 8463,
              "multiquery ids");
static_assert(CommandId::REPEATINCL == 1792 && CommandId::REPEATEXCL == 1793, "repeat ids");
static_assert(CommandId::IFEQ == 18178 && CommandId::IFNEQ == 18195 && CommandId::IFGT == 18196 &&
                  CommandId::IFGTE == 18197 && CommandId::IFLT == 18198 && CommandId::IFLTE == 18199 &&
                  CommandId::IFAND == 18200 && CommandId::IFOR == 18201,
              "comparison ids");
static_assert(CommandId::CALCPLUS == 33562 && CommandId::CALCMIN == 33563 && CommandId::CALCMULT == 33564 &&
                  CommandId::CALCDIV == 33565,
              "calc ids");
static_assert(CommandId::ERRORMESSAGE == 66591 && CommandId::ERRORFOUND == 65566, "error ids");
static_assert((CommandId::QUERY & 0xFFFFFF00u) == (CMDF_ARG1 | CMDF_OUTPUT | CMDF_HTML | CMDF_QUERY), "query flags");
static_assert((CommandId::IFEQ & 0xFFFFFF00u) == (CMDF_ARG1 | CMDF_ARG2 | CMDF_OUTPUT | CMDF_IF), "if flags");
static_assert((CommandId::CALCDIV & 0xFFFFFF00u) == (CMDF_ARG1 | CMDF_ARG2 | CMDF_CALC), "calc flags");
static_assert((CommandId::ERRORMESSAGE & 0xFFFFFF00u) == (CMDF_OUTPUT | CMDF_ERROR), "error flags");

ZQ_BEGIN_DECLS

/* Links arg1..arg4 through next, stopping at the first null one. Takes over
 * param and the arguments; releases them when it fails. */
Cmd *createCmd(uint32_t id, void *param, Arg *arg1, Arg *arg2, Arg *arg3, Arg *arg4);

/* Puts a new element in front of arg (a new Arg when null, made together
 * with that element). Takes over value; releases arg and value when it
 * fails. */
Arg *addArgElem(Arg *arg, uint32_t kind, void *value);
/* addArgElem for a text kind and a token's text made in a block of
 * tokenBlockSize: the element, and the new Arg, go into the block's room. */
Arg *addTokenElem(Arg *arg, uint32_t kind, char *text);

void destroyCmd(Cmd **slot);
void destroyArg(Arg **slot);

ZQ_END_DECLS

#endif
