#include "sigrok_session.hpp"

#include "console.hpp"
#include "platform/common/printable.hpp"

// No sigrok-cli is looked for here: PulseView on Windows exports VCD.
FILE* open_session(const std::string& path)
{
    print_to(stderr,
             "linemon: %s: a sigrok session: on Windows, export it as VCD from PulseView "
             "(File, Export, Value Change Dump) and give linemon that\n",
             printable(path).c_str());
    return nullptr;
}

bool close_session(FILE* pipe, const std::string&, bool)
{
    fclose(pipe);
    return true;
}
