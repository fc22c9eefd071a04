// The libraries' shared precompiled headers are built with the targets of
// this source, one for each set of Qt modules (see ../PortavoPrecompiled.cmake).
