/* The report tessarn-report answers, asked of DuckDB's engine as a user of
 * its C API would: an in-memory database, the station file read by read_csv
 * with explicit column types into a table, then one query for the station's
 * amount and the stations within the range below it, nearest first, then
 * above it, nearest first. The lines are written as tessarn-report's text
 * report writes them. DuckDB uses all its threads (its default).
 *
 * Usage: duckdb_query FILE NAME RANGE, or duckdb_query --version
 * Amounts have one decimal, so the range's ends get a tolerance of 1e-9 to
 * compare as the decimals do, not as their nearest doubles.
 *
 * duckdb_query --by-date FILE NAME RANGE answers the report on every date of
 * a long file (date,name,amount): the station's amount on each date joined
 * back on the date, the range compared in integer tenths (the amounts have
 * one decimal), each listed station written as DATE,NAME in the tool's order.
 *
 * The npm package that ships libduckdb.so has no duckdb.h, so the few
 * functions and types used here are declared below, as the C API defines
 * them (stable since DuckDB 1.0). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t idx_t;
typedef enum { DuckDBSuccess = 0, DuckDBError = 1 } duckdb_state;
typedef struct _duckdb_database {
    void *internal_ptr;
} * duckdb_database;
typedef struct _duckdb_connection {
    void *internal_ptr;
} * duckdb_connection;
typedef struct _duckdb_data_chunk {
    void *internal_ptr;
} * duckdb_data_chunk;
typedef struct _duckdb_vector {
    void *internal_ptr;
} * duckdb_vector;
typedef struct {
    idx_t deprecated_column_count;
    idx_t deprecated_row_count;
    idx_t deprecated_rows_changed;
    void *deprecated_columns;
    char *deprecated_error_message;
    void *internal_data;
} duckdb_result;
typedef struct {
    union {
        struct {
            uint32_t length;
            char prefix[4];
            char *ptr;
        } pointer;
        struct {
            uint32_t length;
            char inlined[12];
        } inlined;
    } value;
} duckdb_string_t;

duckdb_state duckdb_open(const char *path, duckdb_database *out_database);
void duckdb_close(duckdb_database *database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection *out_connection);
void duckdb_disconnect(duckdb_connection *connection);
duckdb_state duckdb_query(duckdb_connection connection, const char *query,
                          duckdb_result *out_result);
const char *duckdb_result_error(duckdb_result *result);
void duckdb_destroy_result(duckdb_result *result);
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx);
void *duckdb_vector_get_data(duckdb_vector vector);
void duckdb_destroy_data_chunk(duckdb_data_chunk *chunk);
const char *duckdb_library_version(void);

static void fail(const char *what, duckdb_result *result)
{
    fprintf(stderr, "duckdb_query: %s: %s\n", what, result ? duckdb_result_error(result) : "");
    exit(2);
}

/* Appends text to out with single quotes doubled, as an SQL literal needs. */
static void append_quoted(char *out, size_t size, const char *text)
{
    size_t used = strlen(out);
    for (; *text && used + 3 < size; text++) {
        if (*text == '\'')
            out[used++] = '\'';
        out[used++] = *text;
    }
    out[used] = '\0';
}

static void print_rows(duckdb_result *result, int is_query)
{
    duckdb_data_chunk chunk;
    while ((chunk = duckdb_fetch_chunk(*result)) != NULL) {
        idx_t rows = duckdb_data_chunk_get_size(chunk);
        const duckdb_string_t *names =
            duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0));
        const double *amounts = duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 1));
        for (idx_t i = 0; i < rows; i++) {
            uint32_t length = names[i].value.inlined.length;
            const char *text =
                length <= 12 ? names[i].value.inlined.inlined : names[i].value.pointer.ptr;
            if (!is_query)
                fputs("    ", stdout);
            fwrite(text, 1, length, stdout);
            printf(": amount of rain %g\n", amounts[i]);
        }
        duckdb_destroy_data_chunk(&chunk);
    }
}

static const char *text_of(const duckdb_string_t *s)
{
    return s->value.inlined.length <= 12 ? s->value.inlined.inlined : s->value.pointer.ptr;
}

/* Every date's report of one station, as DATE,NAME lines. */
static int by_date(duckdb_connection con, const char *file, const char *query, double range)
{
    static char sql[8192];
    duckdb_result result;
    snprintf(sql, sizeof sql, "CREATE TABLE t AS SELECT * FROM read_csv('");
    append_quoted(sql, sizeof sql, file);
    strncat(sql,
            "', header = true, delim = ',', quote = '\"', auto_detect = false, "
            "columns = {'date': 'DATE', 'name': 'VARCHAR', 'amount': 'DOUBLE'})",
            sizeof sql - strlen(sql) - 1);
    if (duckdb_query(con, sql, &result) != DuckDBSuccess)
        fail(file, &result);
    duckdb_destroy_result(&result);

    char name[4096] = "";
    append_quoted(name, sizeof name, query);
    const long tenths = lround(range * 10);
    snprintf(sql, sizeof sql,
             "WITH q AS (SELECT date, round(amount * 10) AS at FROM t WHERE name = '%s') "
             "SELECT CAST(t.date AS VARCHAR), t.name FROM t JOIN q ON t.date = q.date "
             "WHERE t.name <> '%s' AND round(t.amount * 10) BETWEEN q.at - %ld AND q.at + %ld "
             "ORDER BY t.date, round(t.amount * 10) >= q.at, abs(round(t.amount * 10) - q.at)",
             name, name, tenths, tenths);
    if (duckdb_query(con, sql, &result) != DuckDBSuccess)
        fail("the reports by date", &result);
    duckdb_data_chunk chunk;
    while ((chunk = duckdb_fetch_chunk(result)) != NULL) {
        idx_t rows = duckdb_data_chunk_get_size(chunk);
        const duckdb_string_t *dates =
            duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 0));
        const duckdb_string_t *names =
            duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 1));
        for (idx_t i = 0; i < rows; i++) {
            fwrite(text_of(&dates[i]), 1, dates[i].value.inlined.length, stdout);
            putchar(',');
            fwrite(text_of(&names[i]), 1, names[i].value.inlined.length, stdout);
            putchar('\n');
        }
        duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("DuckDB %s\n", duckdb_library_version());
        return 0;
    }
    const int dates = argc == 5 && strcmp(argv[1], "--by-date") == 0;
    if (argc != 4 && !dates) {
        fprintf(stderr, "usage: duckdb_query [--by-date] FILE NAME RANGE\n");
        return 2;
    }
    argv += dates;
    const double range = strtod(argv[3], NULL);
    static char sql[8192];
    duckdb_database db;
    duckdb_connection con;
    duckdb_result result;
    if (duckdb_open(NULL, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess)
        fail("cannot open an in-memory database", NULL);
    if (dates)
        return by_date(con, argv[1], argv[2], range);

    snprintf(sql, sizeof sql, "CREATE TABLE t AS SELECT * FROM read_csv('");
    append_quoted(sql, sizeof sql, argv[1]);
    strncat(sql,
            "', header = true, delim = ',', quote = '\"', auto_detect = false, "
            "columns = {'name': 'VARCHAR', 'amount': 'DOUBLE'})",
            sizeof sql - strlen(sql) - 1);
    if (duckdb_query(con, sql, &result) != DuckDBSuccess)
        fail(argv[1], &result);
    duckdb_destroy_result(&result);

    /* The station's own row, then the rows of the report in its order. */
    char name[4096] = "";
    append_quoted(name, sizeof name, argv[2]);
    snprintf(sql, sizeof sql, "SELECT name, amount FROM t WHERE name = '%s' LIMIT 1", name);
    if (duckdb_query(con, sql, &result) != DuckDBSuccess)
        fail("the station's amount", &result);
    duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
    if (chunk == NULL || duckdb_data_chunk_get_size(chunk) == 0) {
        fprintf(stderr, "No such station: %s\n", argv[2]);
        return 1;
    }
    const double amount =
        *(const double *)duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk, 1));
    duckdb_destroy_data_chunk(&chunk);
    duckdb_destroy_result(&result);
    printf("%s: amount of rain %g\nSimilar stations (range: %g)\n", argv[2], amount, range);

    snprintf(sql, sizeof sql,
             "SELECT name, amount FROM ("
             "SELECT name, amount, 0 AS side, %.17g - amount AS distance FROM t "
             "WHERE amount < %.17g AND amount >= %.17g - 1e-9 "
             "UNION ALL "
             "SELECT name, amount, 1 AS side, amount - %.17g AS distance FROM t "
             "WHERE amount >= %.17g AND amount <= %.17g + 1e-9 AND name <> '%s') "
             "ORDER BY side, distance",
             amount, amount, amount - range, amount, amount, amount + range, name);
    if (duckdb_query(con, sql, &result) != DuckDBSuccess)
        fail("the report", &result);
    print_rows(&result, 0);
    duckdb_destroy_result(&result);
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return 0;
}
