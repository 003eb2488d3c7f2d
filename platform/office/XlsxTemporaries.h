#pragma once
// libxlsxwriter's temporary files, made by our own lxw_tmpfile() (XlsxTemporaries.cpp).
//
// libxlsxwriter writes each part of a workbook (the sheet's rows as they come, then every XML
// part when it is closed) to a temporary file made by lxw_tmpfile(), and copies it into the
// zip afterwards, without checking a single write: a temporary folder that fills up gives a
// workbook with empty parts, and no error. The library calls lxw_tmpfile() through its
// procedure linkage table, so our definition takes its place: the temporaries are unnamed
// files made and written through the file-call seam, like every other file we write, and each
// write's failure is kept for the workbook whose tmpdir option made the file, which fails its
// save with it. They also stop a cancelled save: libxlsxwriter assembles and zips the
// workbook in one call that polls nothing, and its copies from the temporaries end at the
// first read or write refused.

#include <atomic>
#include <memory>
#include <string>

#include "platform/threads/Cancel.h"

namespace nendaro::office {

// The temporary files libxlsxwriter makes for a workbook, and their first failure.
struct XlsxTemporaries {
    std::string folder;         // where the files go: TMPDIR
    std::atomic<int> error{0};  // errno of the first failure, or 0
    // The saving thread's flag; none once the workbook is gone. libxlsxwriter leaves a
    // temporary open when a save fails part way, and the process's exit flushes it later.
    std::atomic<const CancelFlag*> cancel{&CancelFlag::current()};

    void fail(int e) {
        int none = 0;
        error.compare_exchange_strong(none, e);
    }
    // Fails the calls once the save is cancelled.
    bool refused();
};

// Registers temps for the files of a workbook; the key returned, given to libxlsxwriter as
// its tmpdir option, names them to lxw_tmpfile().
std::string registerXlsxTemporaries(std::shared_ptr<XlsxTemporaries> temps);
// Forgets the temporaries of key: files made for it from now on are refused.
void forgetXlsxTemporaries(const std::string& key);

}  // namespace nendaro::office
