// The client cases of OdbcBenchFetch.cpp and the decoder floor of
// OdbcBenchDecoder.cpp, each run by bench_odbc's child by name.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

void caseBlockFetch(const std::string& dsn, const std::string& table, bool empty, uint64_t expected);
void caseEmptyQuery(const std::string& dsn, const std::string& table, uint64_t times);
void caseGetData(const std::string& dsn, const std::string& table, uint64_t expected);
void caseBracket(const std::string& dsn, const std::string& table, uint64_t times);
void caseOneRow(const std::string& dsn, const std::string& table, uint64_t times);
void caseOneRowParallel(const std::string& dsn, const std::string& table, uint64_t threads, uint64_t ms, bool wide);
// How the insert binds its numeric and its datetime: the numeric as text and
// the datetime as a structure, both as text, or both as structures.
enum class InsertBinding { DatesAsStructures, AllAsText, AllAsStructures };
void caseInsert(const std::string& dsn, uint64_t total, bool bulk, uint64_t sets,
                InsertBinding binding = InsertBinding::DatesAsStructures);
void caseConnect(const std::string& dsn, uint64_t times, const std::string& pooling);
void caseDecoder(const std::string& replyPath, uint64_t expected, bool once, bool convert);

} // namespace bench
