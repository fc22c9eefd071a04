/*
 * Deals with the arguments that act before the application object exists, then installs the log
 * handlers and runs the service. On a normal run the process ends inside ferrowMain, in
 * FerrowApp's destructor, so the return value here is not reached.
 */
#include "server/FerrowApp.h"

#include "shell/Log.h"
#include "shell/Signals.h"
#include "shell/Version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    initSignals();

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-core") == 0) {
            struct rlimit limit;
            limit.rlim_cur = RLIM_INFINITY;
            limit.rlim_max = RLIM_INFINITY;
            // Raising the hard limit needs privilege, so a refusal only warns and the start goes
            // on.
            if (setrlimit(RLIMIT_CORE, &limit) != 0)
                fprintf(stderr, "setrlimit: (%s).Warning: core dumps may be truncated or non-existant\n",
                        std::strerror(errno));
        }
        // Compares nine characters, so "--version-x" matches too.
        if (std::strncmp(argv[i], "--version", 9) == 0) {
            printf("%s\n%s\n", PORTAVO_VERSION_TEXT, buildStamp());
            fflush(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-throw") == 0)
            throw new std::exception();
    }

    qInstallMessageHandler(myMessageOutput);
    OnError = onErrorQt;
    return ferrowMain(argc, argv);
}
