/* The least a program can do to turn a table into an .xlsx workbook with libxlsxwriter: read
 * tab-separated lines (CR LF or LF ends) and write every field as a string, in constant-memory
 * mode, with no formatting. The yardstick for the workbook server's .xlsx route.
 *
 *   tsv_to_xlsx [--formatted] INPUT.tsv OUTPUT.xlsx
 *
 * --formatted writes the workbook Nendaro writes: every cell text-formatted in one font, a
 * grey header 20 points high, data rows 16 points high, columns 20 characters wide.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xlsxwriter.h>

int main(int argc, char** argv) {
    int formatted = argc == 4 && strcmp(argv[1], "--formatted") == 0;
    if (argc != 3 + formatted) {
        fputs("usage: tsv_to_xlsx [--formatted] INPUT.tsv OUTPUT.xlsx\n", stderr);
        return 2;
    }
    argv += formatted;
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
    lxw_format *text = NULL, *header = NULL;
    if (formatted) {
        text = workbook_add_format(book);
        format_set_num_format(text, "@");
        format_set_font_name(text, "MS Sans Serif");
        format_set_font_size(text, 9);
        header = workbook_add_format(book);
        format_set_num_format(header, "@");
        format_set_font_name(header, "MS Sans Serif");
        format_set_font_size(header, 9);
        format_set_pattern(header, LXW_PATTERN_SOLID);
        format_set_bg_color(header, 0xC0C0C0);
    }
    lxw_col_t columns = 0;
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    lxw_row_t row = 0;
    while ((length = getline(&line, &capacity, in)) > 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        lxw_col_t column = 0;
        if (formatted) worksheet_set_row(sheet, row, row == 0 ? 20 : 16, text);
        lxw_format* format = row == 0 ? header : text;
        char* field = line;
        for (;;) {
            char* tab = strchr(field, '\t');
            if (tab) *tab = '\0';
            if (*field &&
                worksheet_write_string(sheet, row, column, field, format) != LXW_NO_ERROR) {
                fprintf(stderr, "cannot write row %u\n", (unsigned)row + 1);
                return 1;
            }
            if (!tab) break;
            field = tab + 1;
            ++column;
        }
        if (column + 1 > columns) columns = column + 1;
        ++row;
    }
    free(line);
    if (formatted && columns > 0) worksheet_set_column(sheet, 0, columns - 1, 20, text);
    fclose(in);
    lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR) {
        fprintf(stderr, "cannot store %s: %s\n", argv[2], lxw_strerror(error));
        return 1;
    }
    return 0;
}
