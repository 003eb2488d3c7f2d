#pragma once
// LibreOffice Calc as the engine behind a recorded workbook: started when the workbook is
// created, reached when it is first needed, and given the whole sheet at once when it is
// saved, because every call into the office is a round trip between processes.

#include <memory>
#include <string>
#include <string_view>

#include "OfficeProcess.h"
#include "SheetModel.h"

namespace nendaro::office {

class CalcOffice {
public:
    // Finds and starts LibreOffice without waiting for it to be ready. Throws OfficeError
    // when it is not installed or cannot be started.
    CalcOffice();
    // Quits the office if that has not been done.
    ~CalcOffice();
    CalcOffice(const CalcOffice&) = delete;
    CalcOffice& operator=(const CalcOffice&) = delete;

    // Stores a workbook holding sheet at path, an absolute path already checked with
    // checkSaveTarget(), in Excel 97 format, replacing any file there. A lock file on path
    // that one of our offices left when it was killed is removed first. Throws OfficeError
    // when the office cannot be reached or fails to store the file.
    void saveWorkbook(SheetModel& sheet, std::u16string_view path);
    // Ends the office and deletes its profile. Safe to call more than once.
    void quit();

private:
    struct Connection;

    void connect();
    // Why storing target failed, given the office's message.
    std::string storeFailure(const std::string& target, const std::string& message);

    std::unique_ptr<OfficeProcess> process_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace nendaro::office
