#pragma once

// The server's settings for the secure file download of a session, as the
// configuration held them when the session began.
struct SecureFileSettings {
    // [Log] "LogSecureFerrowFile".
    int log = 0;
    // [SERVER Side] "TimeOutForSecureFerrowFileDownload", at least 5.
    int timeout = 5;
};

// The settings as the server configuration holds them now.
SecureFileSettings configuredSecureFileSettings();
