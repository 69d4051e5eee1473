// The check that a capture is not one of the input files, which the run
// would overwrite before it read them. How a name is opened and two files
// compared is the platform's.
#pragma once

#include <functional>
#include <string>

// The first file of the download list, in send order, that is the capture:
// opened_as gets each name of the list and gives the name the download
// would open it under when that file is the capture, else "". "" when none
// is.
std::string input_file_that_is(const std::function<std::string(const char* name)>& opened_as);

// Why a run in which no file of the download list was there sent nothing
// but lead-ins and end markers, in linemon check's words: the folder it
// looked in (printable already), the names it looked for, and the check
// that lists what is there.
std::string nothing_sent_reason(const std::string& program, const std::string& folder);
