// Column auto-fit: every column is marked to be fitted; the view that shows the table
// measures the widths.

#include "Kernel.h"

namespace nendaro {

void OSTREL::AutoFitColumns(ResultTable& view) {
    const int columns = view.columnCount();
    if (columns == 0) return;
    ProgressScope progress(*ProgressForm, columns);
    view.beginUpdate();
    for (int i = 0; i < columns; ++i) {
        view.setColumnWidth(i, ResultTable::kFitWidth);
        ProgressForm->advance(1);
    }
    view.endUpdate();
}

}  // namespace nendaro
