/*
 * Returns the time this file was compiled and a fixed name.
 */
#include "shell/Version.h"

const char* buildStamp()
{
    return __DATE__ " " __TIME__;
}

const char* CorvanHTML5ServerName()
{
    return "Corvan Portavo";
}
