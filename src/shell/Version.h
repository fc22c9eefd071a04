#pragma once

// Version and build identity of the server program.
#define PORTAVO_VERSION_TEXT "9.2.2.59404"
#define PORTAVO_BUILD_NUMBER_TEXT "59404"

// The compiler's date and time of the build, as in "Mar  2 2021 13:16:07".
const char* buildStamp();

// The display name of the server, used as the service name and in log texts.
const char* CorvanHTML5ServerName();
