// Entry point of every program; they differ only in their build settings.
#include "app/download.hpp"
#include "platform/platform.hpp"

int main()
{
    start_program();
    download();
    return end_program();
}
