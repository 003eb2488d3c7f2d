/* The least a program can do to turn a table into an .xlsx workbook with libxlsxwriter: read
 * tab-separated lines (CR LF or LF ends) and write every field as a string, in constant-memory
 * mode, with no formatting. The yardstick for the workbook server's .xlsx route.
 *
 *   tsv_to_xlsx INPUT.tsv OUTPUT.xlsx
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xlsxwriter.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: tsv_to_xlsx INPUT.tsv OUTPUT.xlsx\n", stderr);
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    lxw_workbook_options options = {
        .constant_memory = LXW_TRUE, .tmpdir = NULL, .use_zip64 = LXW_TRUE};
    lxw_workbook* book = workbook_new_opt(argv[2], &options);
    lxw_worksheet* sheet = book ? workbook_add_worksheet(book, NULL) : NULL;
    if (!sheet) {
        fputs("cannot start the workbook\n", stderr);
        return 1;
    }
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    lxw_row_t row = 0;
    while ((length = getline(&line, &capacity, in)) > 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        lxw_col_t column = 0;
        char* field = line;
        for (;;) {
            char* tab = strchr(field, '\t');
            if (tab) *tab = '\0';
            if (*field && worksheet_write_string(sheet, row, column, field, NULL) != LXW_NO_ERROR) {
                fprintf(stderr, "cannot write row %u\n", (unsigned)row + 1);
                return 1;
            }
            if (!tab) break;
            field = tab + 1;
            ++column;
        }
        ++row;
    }
    free(line);
    fclose(in);
    lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR) {
        fprintf(stderr, "cannot store %s: %s\n", argv[2], lxw_strerror(error));
        return 1;
    }
    return 0;
}
