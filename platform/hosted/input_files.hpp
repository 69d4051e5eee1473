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
