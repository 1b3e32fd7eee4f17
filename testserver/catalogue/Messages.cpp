// Texts, severities and SQLSTATEs of the server's messages.
#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace ts {

namespace {

// Turns a message number and its arguments into a finished server message, and separately tells
// whether a word is reserved. The two jobs share no data: messages come from a constant table of
// rows like this one, reserved words from a list of their own. For a message, the table is scanned
// for the number, the row gives severity and SQLSTATE, and its text goes through fill() to have
// the arguments put in. A number without a row still gives a message, built from the first
// argument. Nothing here is changed after start-up, so calls need no order among themselves.
struct MessageRow {
    // The key serverMessage() looks for. It should occur once in the table, because the scan stops
    // at the first row that matches and a second row with the same number would never be reached.
    int32_t number;
    // The rows run from 10, used with SQLSTATE 01000 for notices such as a changed database, up to
    // 18, so a byte is wide enough.
    uint8_t severity;
    // Five characters in every row. Like the text, it points to a string literal, which lives as
    // long as the program, so rows own nothing and need no clean-up.
    const char* sqlState;
    // A template for fill(): %1 to %9 stand for the caller's arguments in order. The highest one
    // used in the table is %4. A percent sign followed by one of the digits 1 to 9 cannot be
    // written literally, as there is no escape for it.
    const char* text;
};

// The rows need no sorting, since the look-up walks them from the top. The numbering of the
// placeholders in a text is a contract with the callers: swapping %1 and %2 here without changing
// the order of the arguments at every call would put the names in the wrong places. Long texts are
// split into adjacent literals that the language joins with nothing between them, so the space at
// the end of a piece must stay.
const MessageRow kMessages[] = {
    {MSG_SYNTAX, 15, "42000", "Incorrect syntax near '%1'."},
    {MSG_UNCLOSED_QUOTE, 15, "42000", "Unclosed quote before the text '%1'."},
    {MSG_NO_VARIABLE, 15, "42000", "Must declare variable '%1'."},
    {MSG_SYNTAX_KEYWORD, 15, "42000", "Incorrect syntax near the keyword '%1'."},
    {MSG_BAD_COLUMN, 16, "42S22", "Invalid column name '%1'."},
    {MSG_NO_OBJECT, 16, "42S02", "%1 not found. Check the object's name and owner."},
    {MSG_PERMISSION_DENIED, 14, "42000", "%1 permission denied on object %2, database %3, owner %4."},
    {MSG_NO_USER, 16, "42000", "No such user or group '%1' in the current database."},
    {MSG_PRIVILEGE_NOT_APPLICABLE, 16, "42000", "The %1 permission does not apply to object '%2'."},
    {MSG_INSERT_COUNT, 16, "21S01",
     "Insert error: the number of values does not match the number of columns."},
    {MSG_CHAINED_IN_TRAN, 16, "25000", "SET CHAINED is not allowed inside a multi-statement transaction."},
    {MSG_TEXT_COMPARE, 16, "42000",
     "TEXT, IMAGE, UNITEXT and off-row Java datatypes may not be used in the WHERE or HAVING clause except with the "
     "LIKE or IS NULL predicates."},
    {MSG_TEXT_ORDER, 16, "42000", "TEXT, IMAGE, UNITEXT and off-row Java datatypes may not be used in the %1 clause."},
    {MSG_TEXT_DISTINCT, 16, "42000", "TEXT, IMAGE, UNITEXT and off-row Java datatypes may not be selected as DISTINCT."},
    {MSG_TEXT_INDEX, 16, "42000",
     "Column '%1' -- Can't create index on a column of TEXT, IMAGE, UNITEXT or off-row Java datatype."},
    {MSG_TRAN_COUNT, 16, "25000",
     "Transaction count after EXECUTE indicates that a COMMIT or ROLLBACK TRAN is missing. Previous count = %1, "
     "Current count = %2."},
    {MSG_NOT_NULL, 16, "23000", "The column %1 in table %2 does not allow null values."},
    {MSG_PARAM_NOT_SUPPLIED, 16, "07002", "Procedure %1 expects parameter %2, which was not supplied."},
    {MSG_NO_CURSOR, 16, "34000", "The cursor '%1' could not be found."},
    {MSG_CURSOR_EXISTS, 16, "42000", "A cursor with the name '%1' already exists."},
    {MSG_CURSOR_NOT_OPEN, 16, "24000", "The cursor '%1' is not open."},
    {MSG_FETCH_INTO_COUNT, 16, "07002",
     "The number of parameters/variables in the FETCH INTO clause does not match the number of result columns."},
    {MSG_NO_DYNAMIC, 16, "26000", "The dynamic statement '%1' does not exist."},
    {MSG_DDL_IN_TRAN, 16, "ZZZZZ",
     "The '%1' command is not allowed within a multi-statement transaction in the '%2' database."},
    {MSG_NO_SUCH_OBJECT, 16, "ZZZZZ", "Object does not exist in this database."},
    {MSG_PROC_IN_TRAN, 16, "ZZZZZ", "Can't run %1 from within a transaction."},
    {MSG_INVALID_NAME, 16, "ZZZZZ", "'%1' is not a valid name."},
    {MSG_NEW_NAME_EXISTS, 16, "ZZZZZ", "Newname already exists in sysobjects."},
    {MSG_NO_SUCH_COLUMN, 16, "ZZZZZ", "Column name '%1' does not exist in table '%2'."},
    {MSG_COLUMN_NAME_EXISTS, 16, "ZZZZZ", "There is already a column named '%1' in table '%2'."},
    {MSG_NO_SUCH_INDEX, 16, "ZZZZZ", "Index name '%1' does not exist on table '%2'."},
    {MSG_TYPE_EXISTS, 16, "ZZZZZ", "A type with the specified name already exists."},
    {MSG_NO_BASE_TYPE, 16, "ZZZZZ", "Physical type '%1' does not exist."},
    {MSG_NO_SUCH_TYPE, 16, "ZZZZZ", "Type '%1' does not exist in this database."},
    {MSG_TYPE_IN_USE, 16, "ZZZZZ", "Type is being used. You cannot drop it."},
    {MSG_NO_DEFAULT_OR_RULE, 16, "ZZZZZ", "The default or rule '%1' does not exist."},
    {MSG_NO_DEFAULT_BOUND, 16, "ZZZZZ", "The specified column has no default."},
    {MSG_NO_RULE_BOUND, 16, "ZZZZZ", "The specified column has no rule."},
    {MSG_COLUMN_HAS_DEFAULT, 16, "ZZZZZ",
     "Column '%1' of table '%2' has a default declared with it; no other default can be bound to it."},
    {MSG_BOUND_OBJECT, 16, "ZZZZZ", "The %1 '%2' cannot be dropped because it is bound to one or more column."},
    {MSG_RULE_CONFLICT, 16, "23000",
     "A column insert or update conflicts with a rule bound to the column. The command is aborted. The conflict "
     "occured in database '%1', table '%2', rule '%3', column '%4'."},
    {MSG_IDENTITY_EXPLICIT, 16, "ZZZZZ",
     "Explicit value specified for identity field in table '%1' when 'SET IDENTITY_INSERT' is OFF."},
    {MSG_DYNAMIC_EXISTS, 16, "42000", "A dynamic statement with the name '%1' already exists."},
    {MSG_TOO_MANY_ARGS, 16, "07001", "Procedure %1 has too many arguments specified."},
    {MSG_NOT_A_PARAM, 16, "07001", "%1 is not a parameter for procedure %2."},
    {MSG_LOCK_WAIT, 17, "40001",
     "Could not acquire a lock within the specified wait period. SERVER level wait period=%1 seconds, spid=%2. Aborting the transaction."},
    {MSG_CURSOR_REFUSED, 16, "24000", "The cursor '%1' was refused by the server."},
    {MSG_REQUEST_TOO_LONG, 18, "08S01", "The request is longer than the server accepts (%1 bytes); it was not run."},
    {MSG_NO_DATABASE, 11, "08004", "Database '%1' does not exist on this server."},
    {MSG_DEADLOCK, 13, "40001",
     "Your server command (family id #%1, process id #%2) encountered a deadlock situation. Please re-run your command."},
    {MSG_DUPLICATE_KEY, 14, "23000", "Attempt to insert duplicate key row in object '%1' with unique index '%2'"},
    {MSG_OBJECT_EXISTS, 16, "42S01", "There is already an object named '%1' in the database."},
    {MSG_NO_TYPE, 16, "42000", "Type '%1' is not known."},
    {MSG_NO_PROCEDURE, 16, "42000", "Stored procedure '%1' not found."},
    {MSG_CANNOT_DROP, 11, "42S02", "Cannot drop the %1 '%2', because it doesn't exist in the system catalogs."},
    {MSG_COMMIT_NO_TRAN, 16, "25000", "COMMIT TRANSACTION has no matching BEGIN TRANSACTION."},
    {MSG_ROLLBACK_NO_TRAN, 16, "25000", "ROLLBACK TRANSACTION has no matching BEGIN TRANSACTION."},
    {MSG_LOGIN_FAILED, 14, "28000", "Login failed."},
    {MSG_DB_CHANGED, 10, "01000", "Changed database context to '%1'."},
    {MSG_NO_FUNCTION, 16, "42000", "Function '%1' not found."},
    {MSG_BAD_ARGUMENT, 16, "22023", "Bad argument: %1"},
    {MSG_ARITH_OVERFLOW, 16, "22003", "Arithmetic overflow during %1 conversion of %2 value '%3' to a %4 field ."},
    {MSG_NESTING, 16, "42000", "Maximum stored procedure nesting level exceeded (limit %1)."},
    {MSG_FOREIGN_KEY, 16, "23000",
     "Foreign key constraint violation occurred, dbname = '%1', table name = '%2', constraint name = '%3'."},
    {MSG_INDEX_EXISTS, 16, "42S11", "There is already an index on table '%1' named '%2'."},
    {MSG_DUPLICATE_COLUMN, 16, "42S21",
     "Column names in each table must be unique. Column name '%1' in table '%2' is specified more than once."},
    {MSG_IMPLICIT_CONVERSION, 16, "42000",
     "Implicit conversion from datatype '%1' to '%2' is not allowed.  Use the CONVERT function to run this query."},
    {MSG_ARITH_OVERFLOW_OCCURRED, 16, "22003", "Arithmetic overflow occurred."},
    {MSG_SCALE_ERROR, 16, "22003", "Scale error during implicit conversion of NUMERIC value '%1' to a NUMERIC field."},
    {MSG_CONVERT_SYNTAX, 16, "22018", "Syntax error during %1 conversion of %2 value '%3' to a %4 field."},
    {MSG_DIVIDE_BY_ZERO, 16, "22012", "Divide by zero occurred."},
    {MSG_SESSION_ENDED, 10, "01000", "The server is terminating this process."},
    {MSG_AGGREGATE_TYPE, 16, "42000", "The sum or average aggregate operation cannot take a %1 data type as an argument."},
    {MSG_INTERNAL, 16, "HY000", "Storage error: %1"},
    {MSG_NO_SPACE, 17, "ZZZZZ",
     "Can't allocate space for object '%1' in database '%2' because '%3' segment is full/has no free extents. "
     "If you ran out of space in syslogs, dump the transaction log. Otherwise, use ALTER DATABASE to increase the "
     "size of the segment."},
    {MSG_PROTOCOL, 18, "08S01", "Protocol error: %1"},
    {MSG_SUBQUERY_ROWS, 16, "21000",
     "Subquery returned more than 1 value.  This is illegal when the subquery follows =, !=, <, <= , >, >=, or when "
     "the subquery is used as an expression."},
    {MSG_CASE_ALL_NULL, 16, "42000", "All result expressions in a CASE expression must not be NULL."},
    {MSG_BAD_TEXT_POINTER, 16, "ZZZZZ", "Invalid text pointer value %1."},
    {MSG_STRING_TRUNCATED, 16, "22001", "Data exception - string data right truncated."},
    {MSG_OPTION_NOT_SERVED, 16, "HYC00", "The option '%1' is not served by this server."},
    {MSG_IDENTITY_UPDATE, 16, "ZZZZZ", "Cannot update identity column '%1'."},
    {MSG_AMBIGUOUS_COLUMN, 16, "42000", "Ambiguous column name %1"},
    {MSG_CHECK_CONSTRAINT, 16, "23000",
     "Check constraint violation occurred, dbname = '%1', table name = '%2', constraint name = '%3'."},
    {MSG_DEPENDENT_FOREIGN_KEY, 16, "23000",
     "Dependent foreign key constraint violation in a referential integrity constraint. dbname = '%1', table name = "
     "'%2', constraint name = '%3'."},
    {MSG_FUNCTION_ARGS, 15, "42000", "The function '%1' requires %2 arguments."},
    {MSG_FUNCTION_ARG_RANGE, 15, "42000", "The function '%1' requires %2 to %3 arguments."},
    {MSG_SET_COLUMNS, 16, "21S01",
     "All queries in a SQL statement containing set operators must have an equal number of expressions in their "
     "target lists."},
    {MSG_ORDER_POSITION, 16, "42000",
     "The ORDER BY position number %1 is out of range of the number of items in the select-list."},
    {MSG_SET_ORDER_BY, 15, "42000", "Order-by items must appear in the select-list if the statement contains set "
                                    "operators."},
    {MSG_AGGREGATE_PLACE, 15, "42000",
     "An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a "
     "select list, and the column being aggregated is an outer reference."},
    {MSG_SUBQUERY_COLUMNS, 16, "42000",
     "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS."},
    {MSG_NO_TABLE_GIVEN, 16, "42000", "Must specify table to select from."},
    {MSG_NESTED_TOO_DEEPLY, 15, "42000",
     "Some part of your SQL statement is nested too deeply. Please redesign your query or break it up into smaller "
     "pieces."},
    {MSG_DATE_ADD_OVERFLOW, 16, "22008", "Adding a value to a '%1' field caused an overflow."},
    {MSG_DATE_DIFF_OVERFLOW, 16, "22008", "Difference of two datetime fields caused overflow at runtime."},
    {MSG_DOMAIN_ERROR, 16, "22003", "Domain error occurred."},
    {MSG_UNCLOSED_COMMENT, 15, "42000", "Missing end comment mark '*/'."},
    {MSG_NO_SAVEPOINT, 16, "25000", "Cannot rollback %1 - no transaction or savepoint of that name found."},
    {MSG_DROP_REFERENCED, 16, "42000",
     "Cannot drop table '%1' because it still has referential integrity constraints."},
    {MSG_ADD_NOT_NULL, 16, "42000",
     "ALTER TABLE '%1' failed. Default clause is required in order to add non-NULL column '%2'."},
    {MSG_UNIQUE_INDEX_DUPLICATES, 14, "23000", "Create unique index aborted on duplicate key. Primary key is '%1'"},
    {MSG_NAMED_AFTER, 15, "42000",
     "Must pass parameter number %1 and subsequent parameters as '@name = value'. After the form '@name = value' "
     "has been used, all subsequent parameters must be passed in the form '@name = value'."},
    {MSG_UNCHAINED_PROCEDURE, 16, "25000",
     "Stored procedure '%1' may be run only in unchained transaction mode. The 'SET CHAINED OFF' command will cause "
     "the current session to use unchained transaction mode."},
    {MSG_NAME_TOO_LONG, 15, "42000", "The identifier that starts with '%1' is too long. Maximum length is %2."},
    {MSG_TEXT_VARIABLE, 16, "42000", "The text, image and unitext datatypes are invalid for local variables."},
    {MSG_VARIABLE_TWICE, 15, "42000",
     "The variable name '%1' has already been declared. Variable names must be unique within a query batch or stored "
     "procedure."},
    {MSG_DUPLICATE_IGNORED, 10, "01000", "Duplicate key was ignored."},
    {MSG_NO_INDEX, 11, "42S12", "Cannot drop the index '%1', because it doesn't exist in the system catalogs."},
    {MSG_ASSIGN_AND_SELECT, 15, "42000",
     "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations."},
    {MSG_LABEL_TWICE, 15, "42000",
     "The label '%1' has already been declared. Label names must be unique within a query batch or stored procedure."},
    {MSG_NO_LABEL, 15, "42000", "A GOTO statement references the label '%1' but the label has not been declared."},
    {MSG_CHAINED_PROCEDURE, 16, "25000",
     "Stored procedure '%1' may be run only in chained transaction mode. The 'SET CHAINED ON' command will cause "
     "the current session to use chained transaction mode."},
    {MSG_CHECK_OPTION, 16, "44000",
     "The attempted insert or update failed because the target view was either created WITH CHECK OPTION or spans "
     "another view created WITH CHECK OPTION. At least one resultant row from the command would not qualify under "
     "the CHECK OPTION constraint."},
    {MSG_VIEW_AGGREGATES, 16, "42000", "View '%1' is not updatable because it contains aggregates."},
    {MSG_VIEW_TABLES, 16, "42000", "View '%1' is not updatable because the FROM clause names multiple tables."},
    {MSG_VIEW_DERIVED, 16, "42000",
     "View '%1' is not updatable because a field of the view is derived or constant."},
    {MSG_PROCXMODE_VALUE, 16, "ZZZZZ", "Invalid transaction mode. Valid modes are 'chained', 'unchained' and 'anymode'."},
};

// Copies the template once from left to right, replacing each placeholder by its argument. For
// example, "Column name '%1' does not exist in table '%2'." with the arguments a and t gives
// "Column name 'a' does not exist in table 't'." A placeholder may occur more than once or out of
// order, and arguments that no placeholder names are ignored.
std::string fill(const char* tmpl, std::initializer_list<std::string> args)
{
    std::string out;
    // Only the template is scanned, never the output, so an argument that itself contains "%2"
    // comes out unchanged instead of being expanded again.
    for (const char* p = tmpl; *p; p++) {
        // Reading p[1] stays inside the string even when the percent sign is its last character,
        // since p[1] is then the closing zero byte and fails the test. Just one digit is looked
        // at: "%10" means argument 1 followed by the character 0, and "%0" is copied as it stands.
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            // Placeholders count from 1 and the list from 0: '%1' gives k = 0, '%9' gives k = 8.
            std::size_t k = static_cast<std::size_t>(p[1] - '1');
            // A placeholder without an argument vanishes from the text, leaving for instance empty
            // quotes, so a caller that passes too few arguments still gets a message. The list has
            // no index operator, hence the step from begin().
            if (k < args.size()) out += *(args.begin() + k);
            // Moves onto the digit; the loop's own step then moves past it. Without this the digit
            // would be copied after the argument.
            p++;
            continue;
        }
        out += *p;
    }
    return out;
}

} // namespace

// Tells whether the word is in the list below, whatever the case of its ASCII letters: "Select"
// and "SELECT" are found, "selects" is not, because the whole word must match. An empty word is
// never reserved.
bool isReservedWord(const std::string& word)
{
    // A new word must be in lower case, at its place in strcmp order, and at most 16 characters
    // long. Out of order, it could make the binary search miss it or its neighbours; with a
    // capital letter or more characters, it could never match. A word that begins another comes
    // first, as "set" does before "setuser", and "rowcount" precedes "rows" because c sorts before
    // s.
    static const char* const kWords[] = {
        "add", "all", "alter", "and", "any", "as", "asc", "begin", "between", "break", "browse", "bulk", "by",
        "cascade", "case", "check", "checkpoint", "close", "clustered", "commit", "compute", "constraint",
        "continue", "convert", "create", "current", "cursor", "database", "declare", "default", "delete", "desc",
        "distinct", "double", "drop", "else", "end", "exec", "execute", "exists", "fetch", "for", "foreign",
        "from", "goto", "grant", "group", "having", "holdlock", "identity", "if", "in", "index", "insert",
        "intersect", "into", "is", "join", "key", "kill", "like", "lineno", "load", "not", "null", "of", "off", "on", "open",
        "or", "order", "plan", "precision", "primary", "print", "proc", "procedure", "raiserror", "read",
        "references", "return", "revoke", "rollback", "rowcount", "rows", "rule", "save", "select", "set", "setuser",
        "shutdown", "some", "table", "textsize", "then", "to", "tran", "transaction", "trigger", "truncate",
        "union", "unique", "update", "use", "user", "values", "view", "waitfor", "when", "where", "while", "with",
        "work", "writetext"};
    // The words are in order: a binary search, on a lower-case copy kept
    // on the stack (every name of every statement is tested).
    if (word.empty() || word.size() > 16) return false;
    // Room for the 16 characters the length test lets through and the closing zero. The two
    // numbers belong together: raising the limit above without enlarging this array would write
    // past its end.
    char lower[17];
    std::size_t n = 0;
    // Only A to Z are changed, by plain arithmetic: 'S' is 83, and 83 - 65 + 97 is 115, 's'.
    // Digits, underscores and bytes outside ASCII pass through as they are, and the locale plays
    // no part.
    for (char c : word) lower[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // strcmp needs the terminator. n equals the word's length here, 16 at most, so this is at
    // worst the last element.
    lower[n] = '\0';
    // The comparison is given explicitly because the default one would order the pointers by
    // address, not the words by their characters. It must be the same order the list is written
    // in.
    return std::binary_search(std::begin(kWords), std::end(kWords), static_cast<const char*>(lower),
                              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

// Builds the message for a number, with args filling %1, %2 and so on in the order given. With
// MSG_DB_CHANGED and the single argument pubs, the result has severity 10, SQLSTATE 01000 and the
// text "Changed database context to 'pubs'." A number that is not in the table is not an error for
// the caller: it gets a message all the same.
ServerMessage serverMessage(int32_t number, std::initializer_list<std::string> args,
                            const std::string& server)
{
    ServerMessage m;
    // Number and server name are set before the search, so both ways out of the function carry
    // them.
    m.number = number;
    m.server = server;
    // A plain scan from the top, whose cost grows with the table; it runs once for each message
    // built.
    for (const MessageRow& r : kMessages) {
        if (r.number != number) continue;
        m.severity = r.severity;
        m.sqlState = r.sqlState;
        // The arguments are put in here, so the caller receives finished text with no placeholders
        // left to handle.
        m.text = fill(r.text, args);
        return m;
    }
    // Reached only when no row has the number. The severity is then 16, the one most rows carry,
    // and sqlState is left as ServerMessage initialises it.
    m.severity = 16;
    // With no template to fill, the first argument serves as the whole text and further ones are
    // dropped. The size is tested first because begin() of an empty list must not be dereferenced;
    // without arguments the text is empty.
    m.text = args.size() ? *args.begin() : std::string();
    return m;
}

} // namespace ts
