// Entry point of every program; they differ only in their build settings.
#include "core/download.hpp"
#include "core/platform.hpp"

int main()
{
    start_program();
    download();
    return end_program();
}
