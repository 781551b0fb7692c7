/*
 * Keeps the SQL and filter reserved words as one X-macro list. The list expands once into the
 * THalvexKeyword enumeration and once into the kReservedWords spelling array, so a keyword's
 * constant and its spelling always share one index. KeywordNumber maps an exact upper-case
 * spelling to its number by a linear scan and suits constant expressions. FindReservedWord is the
 * run-time lookup in any ASCII case, which reserved_words.cpp answers from a hash table built at
 * compile time. The counts and sentinels below must stay in step with the list.
 */
#pragma once
// The reserved words of SQL and filter text. A keyword's number is its index
// in this table: parsers, statements and stored token lists name keywords by
// number, so the order and spelling here are fixed and only ever appended to.
//
// Each keyword has a constant kw<NAME> (END-EXEC is kwEND_EXEC), and
// KeywordNumber("SELECT") yields the same number at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/visibility.h"

namespace halvex HALVEX_PUBLIC {

// X(identifier, spelling), in keyword-number order.
#define HALVEX_RESERVED_WORDS(X) \
  X(ABSOLUTE, "ABSOLUTE") \
  X(ACTION, "ACTION") \
  X(ADD, "ADD") \
  X(ALL, "ALL") \
  X(ALLOCATE, "ALLOCATE") \
  X(ALTER, "ALTER") \
  X(AND, "AND") \
  X(ANY, "ANY") \
  X(ARE, "ARE") \
  X(AS, "AS") \
  X(ASC, "ASC") \
  X(ASSERTION, "ASSERTION") \
  X(AT, "AT") \
  X(AUTHORIZATION, "AUTHORIZATION") \
  X(AVG, "AVG") \
  X(BEGIN, "BEGIN") \
  X(BETWEEN, "BETWEEN") \
  X(BIT, "BIT") \
  X(BIT_LENGTH, "BIT_LENGTH") \
  X(BOTH, "BOTH") \
  X(BY, "BY") \
  X(CASCADE, "CASCADE") \
  X(CASCADED, "CASCADED") \
  X(CASE, "CASE") \
  X(CAST, "CAST") \
  X(CATALOG, "CATALOG") \
  X(CHAR, "CHAR") \
  X(CHARACTER, "CHARACTER") \
  X(CHAR_LENGTH, "CHAR_LENGTH") \
  X(CHARACTER_LENGTH, "CHARACTER_LENGTH") \
  X(CHECK, "CHECK") \
  X(CLOSE, "CLOSE") \
  X(COALESCE, "COALESCE") \
  X(COLLATE, "COLLATE") \
  X(COLLATION, "COLLATION") \
  X(COLUMN, "COLUMN") \
  X(COMMIT, "COMMIT") \
  X(CONNECT, "CONNECT") \
  X(CONNECTION, "CONNECTION") \
  X(CONSTRAINT, "CONSTRAINT") \
  X(CONSTRAINTS, "CONSTRAINTS") \
  X(CONTINUE, "CONTINUE") \
  X(CONVERT, "CONVERT") \
  X(CORRESPONDING, "CORRESPONDING") \
  X(COUNT, "COUNT") \
  X(CREATE, "CREATE") \
  X(CROSS, "CROSS") \
  X(CURRENT, "CURRENT") \
  X(CURRENT_DATE, "CURRENT_DATE") \
  X(CURRENT_TIME, "CURRENT_TIME") \
  X(CURRENT_TIMESTAMP, "CURRENT_TIMESTAMP") \
  X(CURRENT_USER, "CURRENT_USER") \
  X(CURSOR, "CURSOR") \
  X(DATE, "DATE") \
  X(DAY, "DAY") \
  X(DEALLOCATE, "DEALLOCATE") \
  X(DEC, "DEC") \
  X(DECIMAL, "DECIMAL") \
  X(DECLARE, "DECLARE") \
  X(DEFAULT, "DEFAULT") \
  X(DEFERRABLE, "DEFERRABLE") \
  X(DEFERRED, "DEFERRED") \
  X(DELETE, "DELETE") \
  X(DESC, "DESC") \
  X(DESCRIBE, "DESCRIBE") \
  X(DESCRIPTOR, "DESCRIPTOR") \
  X(DIAGNOSTICS, "DIAGNOSTICS") \
  X(DISCONNECT, "DISCONNECT") \
  X(DISTINCT, "DISTINCT") \
  X(DOMAIN, "DOMAIN") \
  X(DOUBLE, "DOUBLE") \
  X(DROP, "DROP") \
  X(ELSE, "ELSE") \
  X(END, "END") \
  X(END_EXEC, "END-EXEC") \
  X(ESCAPE, "ESCAPE") \
  X(EXCEPT, "EXCEPT") \
  X(EXCEPTION, "EXCEPTION") \
  X(EXEC, "EXEC") \
  X(EXECUTE, "EXECUTE") \
  X(EXISTS, "EXISTS") \
  X(EXTERNAL, "EXTERNAL") \
  X(EXTRACT, "EXTRACT") \
  X(FALSE, "FALSE") \
  X(FETCH, "FETCH") \
  X(FIRST, "FIRST") \
  X(FLOAT, "FLOAT") \
  X(FOR, "FOR") \
  X(FOREIGN, "FOREIGN") \
  X(FOUND, "FOUND") \
  X(FROM, "FROM") \
  X(FULL, "FULL") \
  X(GET, "GET") \
  X(GLOBAL, "GLOBAL") \
  X(GO, "GO") \
  X(GOTO, "GOTO") \
  X(GRANT, "GRANT") \
  X(GROUP, "GROUP") \
  X(HEX, "HEX") \
  X(HAVING, "HAVING") \
  X(HOUR, "HOUR") \
  X(IDENTITY, "IDENTITY") \
  X(IF, "IF") \
  X(IMMEDIATE, "IMMEDIATE") \
  X(IN, "IN") \
  X(INDICATOR, "INDICATOR") \
  X(INITIALLY, "INITIALLY") \
  X(INNER, "INNER") \
  X(INPUT, "INPUT") \
  X(INSENSITIVE, "INSENSITIVE") \
  X(INSERT, "INSERT") \
  X(INT, "INT") \
  X(INTEGER, "INTEGER") \
  X(INTERSECT, "INTERSECT") \
  X(INTERVAL, "INTERVAL") \
  X(INTO, "INTO") \
  X(IS, "IS") \
  X(ISNULL, "ISNULL") \
  X(ISOLATION, "ISOLATION") \
  X(JOIN, "JOIN") \
  X(KEY, "KEY") \
  X(LANGUAGE, "LANGUAGE") \
  X(LAST, "LAST") \
  X(LEADING, "LEADING") \
  X(LEFT, "LEFT") \
  X(LEVEL, "LEVEL") \
  X(LIKE, "LIKE") \
  X(LOCAL, "LOCAL") \
  X(LOWER, "LOWER") \
  X(MATCH, "MATCH") \
  X(MAX, "MAX") \
  X(MEMORY, "MEMORY") \
  X(MIME64, "MIME64") \
  X(MIN, "MIN") \
  X(MINUS, "MINUS") \
  X(MINUTE, "MINUTE") \
  X(MODULE, "MODULE") \
  X(MONTH, "MONTH") \
  X(NAMES, "NAMES") \
  X(NATIONAL, "NATIONAL") \
  X(NATURAL, "NATURAL") \
  X(NCHAR, "NCHAR") \
  X(NEXT, "NEXT") \
  X(NO, "NO") \
  X(NOFLUSH, "NOFLUSH") \
  X(NOT, "NOT") \
  X(NULL, "NULL") \
  X(NULLIF, "NULLIF") \
  X(NUMERIC, "NUMERIC") \
  X(OCTET_LENGTH, "OCTET_LENGTH") \
  X(OF, "OF") \
  X(ON, "ON") \
  X(ONLY, "ONLY") \
  X(OPEN, "OPEN") \
  X(OPTION, "OPTION") \
  X(OR, "OR") \
  X(ORDER, "ORDER") \
  X(OUTER, "OUTER") \
  X(OUTPUT, "OUTPUT") \
  X(OVERLAPS, "OVERLAPS") \
  X(PAD, "PAD") \
  X(PARTIAL, "PARTIAL") \
  X(POSITION, "POSITION") \
  X(PRECISION, "PRECISION") \
  X(PREPARE, "PREPARE") \
  X(PRESERVE, "PRESERVE") \
  X(PRIMARY, "PRIMARY") \
  X(PRIOR, "PRIOR") \
  X(PRIVILEGES, "PRIVILEGES") \
  X(PROCEDURE, "PROCEDURE") \
  X(PUBLIC, "PUBLIC") \
  X(READ, "READ") \
  X(REAL, "REAL") \
  X(REFERENCES, "REFERENCES") \
  X(RELATIVE, "RELATIVE") \
  X(RESTRICT, "RESTRICT") \
  X(REVOKE, "REVOKE") \
  X(RIGHT, "RIGHT") \
  X(ROLLBACK, "ROLLBACK") \
  X(ROWS, "ROWS") \
  X(SCHEMA, "SCHEMA") \
  X(SCROLL, "SCROLL") \
  X(SECOND, "SECOND") \
  X(SECTION, "SECTION") \
  X(SELECT, "SELECT") \
  X(SESSION, "SESSION") \
  X(SESSION_USER, "SESSION_USER") \
  X(SET, "SET") \
  X(SIZE, "SIZE") \
  X(SMALLINT, "SMALLINT") \
  X(SOME, "SOME") \
  X(SPACE, "SPACE") \
  X(SQL, "SQL") \
  X(SQLCODE, "SQLCODE") \
  X(SQLERROR, "SQLERROR") \
  X(SQLSTATE, "SQLSTATE") \
  X(START, "START") \
  X(SUBSTRING, "SUBSTRING") \
  X(SUM, "SUM") \
  X(SYSTEM_USER, "SYSTEM_USER") \
  X(TABLE, "TABLE") \
  X(TEMPORARY, "TEMPORARY") \
  X(THEN, "THEN") \
  X(TIME, "TIME") \
  X(TIMESTAMP, "TIMESTAMP") \
  X(TIMEZONE_HOUR, "TIMEZONE_HOUR") \
  X(TIMEZONE_MINUTE, "TIMEZONE_MINUTE") \
  X(TO, "TO") \
  X(TOP, "TOP") \
  X(TRAILING, "TRAILING") \
  X(TRANSACTION, "TRANSACTION") \
  X(TRANSLATE, "TRANSLATE") \
  X(TRANSLATION, "TRANSLATION") \
  X(TRIM, "TRIM") \
  X(TRUE, "TRUE") \
  X(UNION, "UNION") \
  X(UNIQUE, "UNIQUE") \
  X(UNKNOWN, "UNKNOWN") \
  X(UPDATE, "UPDATE") \
  X(UPPER, "UPPER") \
  X(USAGE, "USAGE") \
  X(USER, "USER") \
  X(USING, "USING") \
  X(VALUE, "VALUE") \
  X(VALUES, "VALUES") \
  X(VARCHAR, "VARCHAR") \
  X(VARYING, "VARYING") \
  X(VIEW, "VIEW") \
  X(WHEN, "WHEN") \
  X(WHENEVER, "WHENEVER") \
  X(WHERE, "WHERE") \
  X(WITH, "WITH") \
  X(WORK, "WORK") \
  X(WRITE, "WRITE") \
  X(YEAR, "YEAR") \
  X(ZONE, "ZONE") \
  X(PASSWORD, "PASSWORD") \
  X(BLOBBLOCKSIZE, "BLOBBLOCKSIZE") \
  X(BLOBCOMPRESSIONMODE, "BLOBCOMPRESSIONMODE") \
  X(BLOBCOMPRESSIONALGORITHM, "BLOBCOMPRESSIONALGORITHM") \
  X(LASTAUTOINC, "LASTAUTOINC") \
  X(MODIFY, "MODIFY") \
  X(NEW, "NEW") \
  X(INDEX, "INDEX") \
  X(NOCASE, "NOCASE") \
  X(LTRIM, "LTRIM") \
  X(RTRIM, "RTRIM") \
  X(POS, "POS") \
  X(LENGTH, "LENGTH") \
  X(SYSDATE, "SYSDATE") \
  X(NOW, "NOW") \
  X(TOBLOB, "TOBLOB") \
  X(TODATE, "TODATE") \
  X(TOSTRING, "TOSTRING") \
  X(AUTOINDEXES, "AUTOINDEXES") \
  X(NOAUTOINDEXES, "NOAUTOINDEXES") \
  X(INCREMENT, "INCREMENT") \
  X(LASTVALUE, "LASTVALUE") \
  X(MAXVALUE, "MAXVALUE") \
  X(MINVALUE, "MINVALUE") \
  X(CYCLED, "CYCLED") \
  X(NOMAXVALUE, "NOMAXVALUE") \
  X(NOMINVALUE, "NOMINVALUE") \
  X(NOCYCLED, "NOCYCLED") \
  X(INITIALVALUE, "INITIALVALUE") \
  X(RENAME, "RENAME") \
  X(QUARTER, "QUARTER") \
  X(WEEKDAY, "WEEKDAY") \
  X(DAYOFWEEK, "DAYOFWEEK") \
  X(DAYNAME, "DAYNAME") \
  X(MONTHNAME, "MONTHNAME") \
  X(MSECOND, "MSECOND") \
  X(ABS, "ABS") \
  X(CEILING, "CEILING") \
  X(CEIL, "CEIL") \
  X(FLOOR, "FLOOR") \
  X(MOD, "MOD") \
  X(POWER, "POWER") \
  X(POW, "POW") \
  X(RANDOM, "RANDOM") \
  X(RAND, "RAND") \
  X(ROUND, "ROUND") \
  X(SIGN, "SIGN") \
  X(TRUNCATE, "TRUNCATE") \
  X(TRUNC, "TRUNC") \
  X(SHL, "SHL") \
  X(SHR, "SHR") \
  X(XOR, "XOR") \
  X(DATABASE, "DATABASE") \
  X(FILE, "FILE") \
  X(PAGESIZE, "PAGESIZE") \
  X(MAXSESSIONSCOUNT, "MAXSESSIONSCOUNT") \
  X(CUMSUM, "CUMSUM") \
  X(CUMPROD, "CUMPROD") \
  X(GROUP_CONCAT, "GROUP_CONCAT")

// Each entry becomes kw<id>, numbered from 0 in list order: kwABSOLUTE is 0, kwACTION 1, kwADD 2.
// Inserting a word anywhere but after GROUP_CONCAT would shift the number of every word after it.
enum THalvexKeyword : std::uint16_t {
#define HALVEX_KEYWORD_ENUM(id, text) kw##id,
  // The same list also feeds kReservedWords below, so the enumerator order and the array order
  // cannot drift apart.
  HALVEX_RESERVED_WORDS(HALVEX_KEYWORD_ENUM)
#undef HALVEX_KEYWORD_ENUM
};

// Number of reserved words; also the keyword number of a token that is not a
// reserved word, and the pseudo-number that IsKeyword matches to any of them.
inline constexpr std::uint16_t kReservedWordCount = 295;
// Being one past the last keyword, this is never a valid index into kReservedWords, so callers
// must check for it before indexing. The hash table in reserved_words.cpp fills its empty slots
// with this value, and FindReservedWord stops probing when it meets one.
inline constexpr std::uint16_t kNoKeyword = kReservedWordCount;
// This has the same value as kNoKeyword, so the two cannot be told apart by value. Only the
// function that receives the number gives it the "any keyword" meaning.
inline constexpr std::uint16_t kAnyKeyword = kReservedWordCount;
// The longest spelling; longer text is never a reserved word.
inline constexpr std::size_t kMaxReservedWordLength = 24;

// The array's size is kReservedWordCount. Appending an entry without raising the count leaves too
// many initializers, and the compile fails. Raising the count also needs the static_assert on
// kwGROUP_CONCAT in reserved_words.cpp moved to the new last keyword. That file further checks at
// compile time that spellings are distinct and no longer than kMaxReservedWordLength, whose
// current longest word is BLOBCOMPRESSIONALGORITHM at 24.
inline constexpr std::array<std::string_view, kReservedWordCount> kReservedWords = {
#define HALVEX_KEYWORD_TEXT(id, text) std::string_view(text),
    HALVEX_RESERVED_WORDS(HALVEX_KEYWORD_TEXT)
#undef HALVEX_KEYWORD_TEXT
};

// The number of the reserved word spelled exactly `upperName` (upper case),
// or kNoKeyword. Meant for compile-time constants; at run time use
// FindReservedWord.
constexpr std::uint16_t KeywordNumber(std::string_view upperName) {
  // The scan compares exactly and by case: KeywordNumber("ADD") is 2, but KeywordNumber("add") is
  // kNoKeyword. KeywordNumber("END-EXEC") is kwEND_EXEC.
  for (std::size_t i = 0; i < kReservedWords.size(); ++i)
    if (kReservedWords[i] == upperName) return static_cast<std::uint16_t>(i);
  // No spelling matched; an empty string also ends here, since no entry is empty.
  return kNoKeyword;
}

// The number of the reserved word that `text` spells in any mix of ASCII
// cases, or kNoKeyword. Binary search over a sorted index; no allocation.
// Thread-safe.
std::uint16_t FindReservedWord(std::string_view text) noexcept;

}  // namespace halvex
