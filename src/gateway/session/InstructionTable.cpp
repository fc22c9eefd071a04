/*
 * Maps the browser's short instruction names to typed callbacks. At static initialisation
 * registerTable fills one process-wide list of rows, each holding a channel, two names and a
 * handler. Each endpoint then indexes those rows in its own hash tables, one per channel, and
 * takes over the set of callbacks it was given. A handler reads its arguments by position,
 * converts them to the callback's types and runs the callback through run(). The endpoint only
 * receives: its Send methods all end in refuse().
 */
#include "gateway/session/InstructionTable.h"

#include "gateway/instructions/JsonException.h"

#include <cstring>
#include <utility>

namespace {

// The argument at a position; past the end, the invalid QVariant, which
// converts to 0, false and empty values.
QVariant arg(const QList<QVariant>& args, int index)
{
    // QList::value returns a default QVariant for an index outside the list, where at() would
    // require a valid one. The handlers rely on this and never check the argument count.
    return args.value(index);
}

// Runs one operation of the table; one left empty ignores its instruction.
template <class Operation, class... A>
void run(const Operation& operation, A&&... args)
{
    // Calling an empty std::function throws std::bad_function_call, so this test is what lets a
    // caller leave callbacks unset. The arguments have been converted by then either way.
    if (operation)
        operation(std::forward<A>(args)...);
}

} // namespace

// A null constant initialiser keeps this pointer out of dynamic initialisation; an initialiser
// that ran at startup could wipe rows registered earlier from another translation unit.
QList<NB_instructions_server::NB_InstructionInfo*>* NB_instructions_server::sm_AllInstructions = nullptr;

// ---------------------------------------------------------------------------
// The table

NB_instructions_server::NB_InstructionInfo* NB_instructions_server::RegisterInstruction(const char* channel,
                                                                                        const char* longName,
                                                                                        const char* shortName,
                                                                                        Handler handler)
{
    // Zero-initialised before any dynamic initialiser runs, so the first
    // registration may come from any translation unit.
    if (!sm_AllInstructions)
        sm_AllInstructions = new QList<NB_InstructionInfo*>;
    // Registering the same channel and names twice yields the existing row. The handler is not
    // part of the comparison, so a second registration with a different handler keeps the first
    // one.
    for (NB_InstructionInfo* row : *sm_AllInstructions) {
        // The names are compared by content, because equal string literals need not share an
        // address.
        if (std::strcmp(row->channel, channel) == 0 && std::strcmp(row->longName, longName) == 0
            && std::strcmp(row->shortName, shortName) == 0)
            return row;
    }
    NB_InstructionInfo* row = new NB_InstructionInfo{channel, longName, shortName, handler, false};
    sm_AllInstructions->append(row);
    return row;
}

// Short form for instructions whose long and short names are the same; registerTable uses it for
// every row.
NB_instructions_server::NB_InstructionInfo* NB_instructions_server::RegisterInstruction(const char* channel,
                                                                                        const char* name,
                                                                                        Handler handler)
{
    return RegisterInstruction(channel, name, name, handler);
}

const QList<NB_instructions_server::NB_InstructionInfo*>& NB_instructions_server::AllInstructions()
{
    // Gives callers an empty list to iterate when nothing has been registered, so they need no
    // null check.
    static const QList<NB_InstructionInfo*> none;
    return sm_AllInstructions ? *sm_AllInstructions : none;
}

// Names are case-sensitive and need to be unique only within their channel: "p" is a PDU on
// channel "p", a pong on "c" and a play confirmation on "a". A new row needs a channel that
// GetChannelTable knows, otherwise the constructor skips it. The result is always true and exists
// so that the call can initialise sm_registered.
bool NB_instructions_server::registerTable()
{
    using S = NB_instructions_server;
    RegisterInstruction("p", "h", &S::ChProtocolHello);
    RegisterInstruction("p", "g", &S::ChProtocolGoodbye);
    RegisterInstruction("p", "r", &S::ChProtocolNativeRdp);
    RegisterInstruction("p", "i", &S::ChProtocolChannelDataById);
    RegisterInstruction("p", "n", &S::ChProtocolChannelDataByName);
    RegisterInstruction("p", "p", &S::ChProtocolPdu);
    RegisterInstruction("p", "d", &S::ChProtocolDataPdu);
    RegisterInstruction("p", "y", &S::ChProtocolDvcData);
    RegisterInstruction("p", "f", &S::ChProtocolFastpathInputPdus);
    RegisterInstruction("p", "s", &S::ChProtocolClientState);
    RegisterInstruction("p", "k", &S::ChProtocolKeepAlive);
    RegisterInstruction("p", "sfa", &S::ChProtocolSurfaceFrameAcknowledge);
    RegisterInstruction("p", "hb", &S::ChProtocolHeartbeat);
    RegisterInstruction("c", "s", &S::ChControlPacketSize);
    // "S" and "s" are different instructions here, as are "U" and "u" below: resize against packet
    // size, several files against one.
    RegisterInstruction("c", "S", &S::ChControlResizeDesktop);
    RegisterInstruction("c", "c", &S::ChControlConfigure);
    RegisterInstruction("c", "p", &S::ChControlPong);
    RegisterInstruction("c", "u", &S::ChControlUploadFile);
    RegisterInstruction("c", "d", &S::ChControlDownloadFile);
    RegisterInstruction("c", "U", &S::ChControlUploadMultipleFiles);
    RegisterInstruction("c", "o", &S::ChControlOpenUrl);
    RegisterInstruction("c", "x", &S::ChControlStartApp);
    RegisterInstruction("u", "m", &S::ChUserInputMouseMove);
    RegisterInstruction("u", "w", &S::ChUserInputMouseWheel);
    RegisterInstruction("u", "b", &S::ChUserInputMouseButton);
    RegisterInstruction("u", "u", &S::ChUserInputKeyboardUnicode);
    // Upper case marks the exact scan code, lower case the inexact one; both reach the same
    // callback with a different last argument.
    RegisterInstruction("u", "S", &S::ChUserInputKeyboardExactScanCode);
    RegisterInstruction("u", "s", &S::ChUserInputKeyboardInexactScanCode);
    RegisterInstruction("u", "syn", &S::ChUserInputSynchronize);
    RegisterInstruction("u", "fi", &S::ChUserInputFocusIn);
    RegisterInstruction("u", "tu", &S::ChUserInputTouchUpdate);
    RegisterInstruction("u", "tb", &S::ChUserInputTouchBegin);
    RegisterInstruction("u", "te", &S::ChUserInputTouchEnd);
    RegisterInstruction("a", "t", &S::ChAudioTraining);
    RegisterInstruction("a", "p", &S::ChAudioPlay);
    RegisterInstruction("a", "m", &S::ChAudioInput);
    // Capital "C" is the clipboard channel; lower-case "c" above is control.
    RegisterInstruction("C", "f", &S::ChClipboardFormatList);
    RegisterInstruction("C", "r", &S::ChClipboardFormatRequest);
    RegisterInstruction("C", "d", &S::ChClipboardData);
    return true;
}

// The table is complete before main runs. It lives in this file together
// with the endpoint, so that every program that makes an endpoint links it.
const bool NB_instructions_server::sm_registered = NB_instructions_server::registerTable();

// ---------------------------------------------------------------------------
// The endpoint

NB_instructions_server::NB_instructions_server(InboundOperations operations)
    : m_operations(std::move(operations))
{
    // Indexes the rows registered so far. The hash tables belong to this endpoint, but the rows
    // they point to are shared with every other endpoint, so a change to a row is seen by all of
    // them.
    for (NB_InstructionInfo* row : AllInstructions()) {
        QHash<QString, NB_InstructionInfo*>* table = GetChannelTable(QString::fromLatin1(row->channel));
        if (!table)
            continue;
        // QHash::insert replaces an existing entry, so with equal short and long names the second
        // insert just stores the same row again. If two rows of a channel shared a name, the one
        // registered later would win.
        table->insert(QString::fromLatin1(row->shortName), row);
        table->insert(QString::fromLatin1(row->longName), row);
    }
}

// Destroying the tables drops only pointers. The rows stay in the static list, where other
// endpoints still use them.
NB_instructions_server::~NB_instructions_server() = default;

// Picks the table by the first character alone, so "c" and "control" both give the control table,
// while "Clipboard" gives the clipboard one. The result is null for an empty or unknown channel,
// and callers must check for that.
QHash<QString, NB_instructions_server::NB_InstructionInfo*>* NB_instructions_server::GetChannelTable(
    const QString& channel)
{
    // at(0) requires a non-empty string, so this test has to come first.
    if (channel.isEmpty())
        return nullptr;
    switch (channel.at(0).unicode()) {
    case 'p':
        return &m_protocol;
    case 'c':
        return &m_control;
    case 'u':
        return &m_userInput;
    case 'a':
        return &m_audio;
    case 'C':
        return &m_clipboard;
    default:
        return nullptr;
    }
}

// Common end of the Send methods, which have no meaning on the receiving side. For "SendPdu" the
// text reads "should not get to NB_instructions_server::SendPdu on the server side".
void NB_instructions_server::refuse(const char* operation)
{
    // Kept in a named variable because constData() points into it and must stay valid during the
    // call below.
    const QByteArray text =
        QByteArray("should not get to NB_instructions_server::") + operation + " on the server side";
    CrvJson::ThrowException(text.constData());
}

// This and the following Send methods leave their parameters unnamed because none is used; each
// passes just its own name to refuse(), so that the error tells which one was called.
void NB_instructions_server::SendKeyboardEvent(unsigned short, unsigned short, bool)
{
    refuse("SendKeyboardEvent");
}

void NB_instructions_server::SendMouseEvent(unsigned short, unsigned short, unsigned short, bool)
{
    refuse("SendMouseEvent");
}

void NB_instructions_server::SendSynchronizeEvent(unsigned int)
{
    refuse("SendSynchronizeEvent");
}

void NB_instructions_server::SendFocusInEvent(short, unsigned short, unsigned short)
{
    refuse("SendFocusInEvent");
}

void NB_instructions_server::SendResizeEvent(unsigned short, unsigned short)
{
    refuse("SendResizeEvent");
}

void NB_instructions_server::SendTouchUpdateEvent(short, short, short)
{
    refuse("SendTouchUpdateEvent");
}

void NB_instructions_server::SendTouchBeginEvent(short, short, short)
{
    refuse("SendTouchBeginEvent");
}

void NB_instructions_server::SendTouchEndEvent(short, short, short)
{
    refuse("SendTouchEndEvent");
}

void NB_instructions_server::SendNativeRdp(const QByteArray&)
{
    refuse("SendNativeRdp");
}

void NB_instructions_server::SendChannelData(int, const QByteArray&)
{
    refuse("SendChannelData");
}

// Both overloads report the same name, so the error text does not tell whether the id or the name
// form was called.
void NB_instructions_server::SendChannelData(const char*, const QByteArray&)
{
    refuse("SendChannelData");
}

void NB_instructions_server::SendPdu(int, const QByteArray&)
{
    refuse("SendPdu");
}

void NB_instructions_server::SendDataPdu(int, const QByteArray&)
{
    refuse("SendDataPdu");
}

void NB_instructions_server::SendDvcData(int, const QByteArray&)
{
    refuse("SendDvcData");
}

void NB_instructions_server::SendFastpathInputPdus(int, const QByteArray&)
{
    refuse("SendFastpathInputPdus");
}

void NB_instructions_server::SendAudin(const QByteArray&)
{
    refuse("SendAudin");
}

void NB_instructions_server::SendClientState(const QByteArray&)
{
    refuse("SendClientState");
}

// ---------------------------------------------------------------------------
// Handlers: protocol

void NB_instructions_server::ChProtocolHello(const QList<QVariant>& args)
{
    // The nine arguments are purely positional and follow the parameter order of OnHello. A
    // browser that sends fewer still gets through: the absent numbers arrive as 0 and the absent
    // texts empty.
    run(m_operations.OnHello, arg(args, 0).toString(), arg(args, 1).toUInt(), arg(args, 2).toUInt(),
                          arg(args, 3).toUInt(), arg(args, 4).toUInt(), arg(args, 5).toString(),
                          arg(args, 6).toInt(), arg(args, 7).toInt(), arg(args, 8).toString());
}

void NB_instructions_server::ChProtocolGoodbye(const QList<QVariant>& args)
{
    run(m_operations.OnGoodbye, arg(args, 0).toString());
}

void NB_instructions_server::ChProtocolNativeRdp(const QList<QVariant>& args)
{
    run(m_operations.OnNativeRdp, arg(args, 0).toByteArray());
}

void NB_instructions_server::ChProtocolChannelDataById(const QList<QVariant>& args)
{
    // The id is read as unsigned and then reinterpreted as int, so 4294967295 arrives as -1. The
    // PDU, dynamic channel and fast-path handlers below treat their first argument the same way.
    run(m_operations.OnChannelDataById, static_cast<int>(arg(args, 0).toUInt()), arg(args, 1).toByteArray());
}

void NB_instructions_server::ChProtocolChannelDataByName(const QList<QVariant>& args)
{
    // A QByteArray's data always ends in a NUL, so the name is a C string
    // (cut at the first NUL it holds).
    const QByteArray name = arg(args, 0).toByteArray();
    // The pointer refers to the local array above and is valid only until this handler returns; a
    // callback that needs the name longer has to copy it.
    run(m_operations.OnChannelDataByName, name.constData(), arg(args, 1).toByteArray());
}

void NB_instructions_server::ChProtocolPdu(const QList<QVariant>& args)
{
    run(m_operations.OnPdu, static_cast<int>(arg(args, 0).toUInt()), arg(args, 1).toByteArray());
}

void NB_instructions_server::ChProtocolDataPdu(const QList<QVariant>& args)
{
    run(m_operations.OnDataPdu, static_cast<int>(arg(args, 0).toUInt()), arg(args, 1).toByteArray());
}

void NB_instructions_server::ChProtocolDvcData(const QList<QVariant>& args)
{
    run(m_operations.OnDvcData, static_cast<int>(arg(args, 0).toUInt()), arg(args, 1).toByteArray());
}

void NB_instructions_server::ChProtocolFastpathInputPdus(const QList<QVariant>& args)
{
    run(m_operations.OnFastpathInputPdus, static_cast<int>(arg(args, 0).toUInt()), arg(args, 1).toByteArray());
}

void NB_instructions_server::ChProtocolClientState(const QList<QVariant>& args)
{
    // The first argument selects the operation and the rest are its parameters, so their positions
    // start at 1. The match is exact, including the underscores in one name and hyphens in the
    // others; an unknown state does nothing.
    const QByteArray state = arg(args, 0).toByteArray();
    if (state == "user_logged_in") {
        run(m_operations.OnClientLoggedIn);
    } else if (state == "start-rdp-display") {
        // Depth, width and height in that order: "start-rdp-display", 32, 1280, 800 calls the
        // callback with (32, 1280, 800). A value left out arrives as 0.
        run(m_operations.OnClientStartDisplay, static_cast<int>(arg(args, 1).toUInt()),
                                           static_cast<int>(arg(args, 2).toUInt()),
                                           static_cast<int>(arg(args, 3).toUInt()));
    } else if (state == "redirect-audio") {
        // A missing codec arrives as an empty array, and the callback still runs.
        run(m_operations.OnClientRedirectAudio, static_cast<int>(arg(args, 1).toUInt()), arg(args, 2).toByteArray());
    } else if (state == "redirect-audin") {
        run(m_operations.OnClientRedirectAudin, static_cast<int>(arg(args, 1).toUInt()), arg(args, 2).toByteArray());
    }
}

void NB_instructions_server::ChProtocolKeepAlive(const QList<QVariant>&)
{
    run(m_operations.OnKeepAlive1);
}

void NB_instructions_server::ChProtocolSurfaceFrameAcknowledge(const QList<QVariant>& args)
{
    run(m_operations.OnSurfaceFrameAcknowledge, arg(args, 0).toUInt());
}

void NB_instructions_server::ChProtocolHeartbeat(const QList<QVariant>&)
{
    run(m_operations.OnHeartbeat);
}

// ---------------------------------------------------------------------------
// Handlers: control

void NB_instructions_server::ChControlPacketSize(const QList<QVariant>& args)
{
    // The first three values go through 32-bit unsigned reads, while the time is read with 64
    // bits. It is read as signed and then cast, so a negative time would turn into a very large
    // one.
    run(m_operations.OnPacketSize, arg(args, 0).toUInt(), arg(args, 1).toUInt(), arg(args, 2).toUInt(),
                               static_cast<unsigned long long>(arg(args, 3).toLongLong()));
}

void NB_instructions_server::ChControlResizeDesktop(const QList<QVariant>& args)
{
    run(m_operations.OnResizeDesktop, arg(args, 0).toUInt(), arg(args, 1).toUInt());
}

void NB_instructions_server::ChControlConfigure(const QList<QVariant>& args)
{
    // The setup arrives as text and is passed on as its UTF-8 bytes, unparsed.
    run(m_operations.OnConfig, arg(args, 0).toString().toUtf8());
}

// The pong has a row in the table but no callback; receiving one changes nothing here.
void NB_instructions_server::ChControlPong(const QList<QVariant>&) {}

void NB_instructions_server::ChControlUploadFile(const QList<QVariant>& args)
{
    // The size is read with 64 bits and then converted to unsigned long, whose width depends on
    // the platform.
    run(m_operations.OnUploadFile, arg(args, 0).toString(), static_cast<unsigned long>(arg(args, 1).toULongLong()),
                               arg(args, 2).toString());
}

void NB_instructions_server::ChControlDownloadFile(const QList<QVariant>&)
{
    run(m_operations.OnDownloadFile);
}

void NB_instructions_server::ChControlUploadMultipleFiles(const QList<QVariant>& args)
{
    // Unlike the single upload, this carries no file name, only the id and the size.
    run(m_operations.OnUploadToFolder, arg(args, 0).toString(), static_cast<unsigned long>(arg(args, 1).toULongLong()));
}

void NB_instructions_server::ChControlOpenUrl(const QList<QVariant>& args)
{
    run(m_operations.OnOpenUrls, arg(args, 0).toString());
}

void NB_instructions_server::ChControlStartApp(const QList<QVariant>& args)
{
    // A missing fourth argument gives the null QChar, which the callback has to expect.
    run(m_operations.OnStartApp, arg(args, 0).toString(), arg(args, 1).toString(), arg(args, 2).toString(),
                             arg(args, 3).toChar());
}

// ---------------------------------------------------------------------------
// Handlers: user input

namespace {

// Reads a full int and keeps its low 16 bits instead of clamping: 65537 becomes 1 and -1 becomes
// 65535.
unsigned short u16(const QVariant& value)
{
    return static_cast<unsigned short>(value.toInt());
}

// Signed counterpart of u16: the same low 16 bits, read as signed, so 65535 becomes -1 and 40000
// becomes -25536.
short s16(const QVariant& value)
{
    return static_cast<short>(value.toInt());
}

} // namespace

void NB_instructions_server::ChUserInputMouseMove(const QList<QVariant>& args)
{
    run(m_operations.OnMouseMove, u16(arg(args, 0)), u16(arg(args, 1)));
}

void NB_instructions_server::ChUserInputMouseWheel(const QList<QVariant>& args)
{
    // The position is cut to 16 bits, but the delta stays a full signed int so that its sign
    // survives.
    run(m_operations.OnMouseWheel, u16(arg(args, 0)), u16(arg(args, 1)), arg(args, 2).toInt());
}

void NB_instructions_server::ChUserInputMouseButton(const QList<QVariant>& args)
{
    // The last argument follows QVariant's bool rules: a non-zero number is true, and the strings
    // "0", "false" and the empty one are false.
    run(m_operations.OnMouseButton, u16(arg(args, 0)), u16(arg(args, 1)), u16(arg(args, 2)), arg(args, 3).toBool());
}

void NB_instructions_server::ChUserInputKeyboardUnicode(const QList<QVariant>& args)
{
    // One call carries a single 16-bit code. A larger code point does not fit: 0x1F600 would
    // arrive as 0xF600.
    run(m_operations.OnKeyboardUnicode, u16(arg(args, 0)));
}

void NB_instructions_server::ChUserInputKeyboardExactScanCode(const QList<QVariant>& args)
{
    // Arguments are flags, code and location. The final false marks the scan code as exact and is
    // the only difference from the inexact handler, so changes to the argument order belong in
    // both.
    run(m_operations.OnKeyboardScanCode, static_cast<unsigned long>(arg(args, 0).toInt()), u16(arg(args, 1)),
                                     static_cast<unsigned long>(arg(args, 2).toInt()), false);
}

void NB_instructions_server::ChUserInputKeyboardInexactScanCode(const QList<QVariant>& args)
{
    run(m_operations.OnKeyboardScanCode, static_cast<unsigned long>(arg(args, 0).toInt()), u16(arg(args, 1)),
                                     static_cast<unsigned long>(arg(args, 2).toInt()), true);
}

void NB_instructions_server::ChUserInputSynchronize(const QList<QVariant>& args)
{
    // The flags are read as a signed int and cast, which keeps the bit pattern: -1 gives
    // 0xFFFFFFFF.
    run(m_operations.OnRdpSynchronize, static_cast<unsigned int>(arg(args, 0).toInt()));
}

void NB_instructions_server::ChUserInputFocusIn(const QList<QVariant>& args)
{
    // Only the toggle states are signed; the position uses u16, as the mouse handlers do.
    run(m_operations.OnFocusIn, s16(arg(args, 0)), u16(arg(args, 1)), u16(arg(args, 2)));
}

void NB_instructions_server::ChUserInputTouchUpdate(const QList<QVariant>& args)
{
    // Touch coordinates are signed, unlike mouse positions, so a contact at x = -5 keeps that
    // value. The update, begin and end handlers all read id, x and y in this order.
    run(m_operations.OnTouchUpdate, s16(arg(args, 0)), s16(arg(args, 1)), s16(arg(args, 2)));
}

void NB_instructions_server::ChUserInputTouchBegin(const QList<QVariant>& args)
{
    run(m_operations.OnTouchBegin, s16(arg(args, 0)), s16(arg(args, 1)), s16(arg(args, 2)));
}

void NB_instructions_server::ChUserInputTouchEnd(const QList<QVariant>& args)
{
    run(m_operations.OnTouchEnd, s16(arg(args, 0)), s16(arg(args, 1)), s16(arg(args, 2)));
}

// ---------------------------------------------------------------------------
// Handlers: audio and clipboard

void NB_instructions_server::ChAudioTraining(const QList<QVariant>& args)
{
    // Both numbers are passed on at the width of unsigned long; narrowing them to the smaller
    // fields of a sound confirmation is left to the callback's side. OnPlay below gets its values
    // the same way.
    run(m_operations.OnTraining, static_cast<unsigned long>(arg(args, 0).toULongLong()),
                             static_cast<unsigned long>(arg(args, 1).toULongLong()));
}

void NB_instructions_server::ChAudioPlay(const QList<QVariant>& args)
{
    run(m_operations.OnPlay, static_cast<unsigned long>(arg(args, 0).toULongLong()),
                         static_cast<unsigned long>(arg(args, 1).toULongLong()));
}

void NB_instructions_server::ChAudioInput(const QList<QVariant>& args)
{
    // Wrapped explicitly because OnAudin takes the runtime's ByteArray, while the other binary
    // callbacks take QByteArray.
    run(m_operations.OnAudin, ByteArray(arg(args, 0).toByteArray()));
}

void NB_instructions_server::ChClipboardFormatList(const QList<QVariant>& args)
{
    // The formats stay one string; splitting it up is the callback's job.
    run(m_operations.OnFormatList, arg(args, 0).toString());
}

void NB_instructions_server::ChClipboardFormatRequest(const QList<QVariant>& args)
{
    run(m_operations.OnFormatRequest, arg(args, 0).toString());
}

void NB_instructions_server::ChClipboardData(const QList<QVariant>& args)
{
    // Clipboard content is handed over as bytes, with no format beside it; the callback has to
    // know what it asked for.
    run(m_operations.OnData, arg(args, 0).toByteArray());
}
