// The cases of OdbcBenchCases.cpp: their tables, loaded by the parent
// before the cases run, and the child's dispatch by case name.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Connection;

// The table of a wide result: columns int and varchar(12) in turn.
std::string wideTable(int columns);
void loadWideTable(Connection& c, int columns, uint64_t rows);
// Table tlong: row 1's text and image columns hold size bytes of ASCII;
// the driver's row 2 holds size bytes of UTF-8 text (longUtf8Text), whose
// UTF-16 form takes utf16Bytes of it.
void loadLongTable(Connection& c, uint64_t size, bool peer);
std::string longUtf8Text(uint64_t size);
uint64_t utf16Bytes(const std::string& utf8);
// Runs child case name (argv as bench_odbc --child gives it); false when
// the name is none of these cases.
bool runMoreChild(const std::string& name, int argc, char** argv);

} // namespace bench
