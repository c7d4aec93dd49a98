#pragma once
// TCommX: the station's serial port component over POSIX termios. The user interface
// never waits for the line: sends are cut into blocks and queued for a transmit
// thread; a receive thread watches the line. Both threads report back through events
// posted to the component, so every signal is emitted on the component's thread.

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <termios.h>

enum TCommParityBits : int { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits : int { csb1, csb1p5, csb2 };
enum TCommFlowCtrls : int { cfcRtsCts, cfcDtrDsr, cfcXonXoff, cfcHalfHigh, cfcHalfLow, cfcNone };

class ECommError final : public std::exception
{
public:
    explicit ECommError(const QString &message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

namespace lapix::commx {

// Line events, with the bit values the station's line-event mask uses.
enum LineEvent : std::uint32_t {
    EvRxChar = 0x1,
    EvCts = 0x8,
    EvDsr = 0x10,
    EvRlsd = 0x20,
    EvBreak = 0x40,
    EvErr = 0x80,
    EvRing = 0x100,
};

// Line error bits reported by OnError.
enum LineError : std::uint32_t {
    CeOverrun = 0x2,
    CeRxParity = 0x4,
    CeFrame = 0x8,
};

// What the component and its threads share. Held by shared_ptr so that threads still
// winding down after Close or destruction never reach into a freed component.
class Core;

// The bytes the kernel still holds of the port's output, and their purge. A USB
// adapter whose receiver holds the line back keeps kilobytes in its driver, so a
// text written to the descriptor has not necessarily left. The default asks the
// driver (TIOCOUTQ, TCOFLUSH); a pseudo-terminal holds nothing of its own, so a
// test puts in its far end's account.
class OutputQueue
{
public:
    virtual ~OutputQueue() = default;
    // Of the `written` bytes written since the port was opened, how many have not
    // left yet; -1 when the device cannot tell (it is gone, and with it what it held).
    virtual qint64 held(int fd, quint64 written);
    // Throws away what the kernel holds.
    virtual void discard(int fd, quint64 written);
};

} // namespace lapix::commx

class TCommTransThread final : public QThread
{
public:
    // A piece of one text handed to SendData; the text's last piece closes it.
    struct Block
    {
        QByteArray bytes;
        quint64 text = 0;
        bool last = false;
    };

    TCommTransThread(std::shared_ptr<lapix::commx::Core> core, int handle, quint32 opening);
    ~TCommTransThread() override;

    bool valid() const { return m_wake >= 0; }
    void post(Block block);
    void wake();
    void requestStop();

protected:
    void run() override;

private:
    enum class Written { Whole, Failed, Dropped };
    Written writeBlock(const QByteArray &block);
    void rtsBeforeSend();
    void rtsAfterSend();
    void drainWake();
    bool stopping() const { return m_stop.load(); }

    std::shared_ptr<lapix::commx::Core> m_core;
    const int m_handle;
    const quint32 m_opening; // which open of the port the thread writes for
    int m_wake = -1; // WakeEvent: an eventfd, reset by reading it
    std::atomic<bool> m_stop{false};
    std::mutex m_queueMutex;
    std::deque<Block> m_queue;
    bool m_textBroken = false; // a block of the text being handled did not leave whole
    quint64 m_written = 0; // bytes written to the device by this thread
};

class TCommReceiveThread final : public QThread
{
public:
    TCommReceiveThread(std::shared_ptr<lapix::commx::Core> core, int handle);
    ~TCommReceiveThread() override;

    bool valid() const { return m_lineEvent >= 0; }
    void requestStop();

protected:
    void run() override;

private:
    std::shared_ptr<lapix::commx::Core> m_core;
    const int m_handle;
    int m_lineEvent = -1; // wakes the line watch when the thread is asked to stop
    std::atomic<bool> m_stop{false};
};

class TCustomCommX : public QObject
{
    Q_OBJECT

public:
    explicit TCustomCommX(QObject *owner = nullptr);
    ~TCustomCommX() override;

    void Open();
    // Waits up to CloseDrainMs for the bytes handed over to leave (the user
    // interface keeps running meanwhile; closing() is true), then purges what
    // is left and closes.
    void Close();
    static constexpr int CloseDrainMs = 3000;
    bool closing() const { return m_closing; }
    virtual bool SendData(const void *data, qsizetype length);
    // The same, naming the text: `text` is set before any block is queued, and
    // OnTextDone(text, ...) follows once all its blocks were handled. 0 for an
    // empty text or when the port did not take it.
    bool SendData(const void *data, qsizetype length, quint64 &text);
    virtual qsizetype ReadData(void *buffer, qsizetype length);
    void PurgeTransmit();
    void PurgeReceive();
    int ReceivedCount();
    void SetRts(bool on);
    void SetDtr(bool on);

    int PortNo() const { return m_portNo; }
    void setPortNo(int value);
    int BitRate() const { return m_bitRate; }
    void setBitRate(int value);
    int CharSize() const { return m_charSize; }
    void setCharSize(int value);
    TCommParityBits ParityBit() const { return m_parityBit; }
    void setParityBit(TCommParityBits value);
    TCommStopBits StopBit() const { return m_stopBit; }
    void setStopBit(TCommStopBits value);
    TCommFlowCtrls FlowCtrl() const { return m_flowCtrl; }
    void setFlowCtrl(TCommFlowCtrls value);
    int TimeOutTrans() const { return m_timeOutTrans; }
    void setTimeOutTrans(int ms);
    int TimeOutReceive() const { return m_timeOutReceive; }
    void setTimeOutReceive(int ms);
    int BufLenTrans() const { return m_bufLenTrans; }
    void setBufLenTrans(int bytes);
    int BufLenReceive() const { return m_bufLenReceive; }
    void setBufLenReceive(int bytes);
    // File descriptor of the open port, -1 while closed.
    int Handle() const { return m_handle; }
    // Bytes handed to SendData that have not left yet: in blocks for the send
    // thread, in texts still waiting to be cut into blocks, and in the kernel.
    qint64 queuedBytes() const;
    // How the port learns what the kernel holds of its output (the driver by default).
    void setOutputQueue(std::shared_ptr<lapix::commx::OutputQueue> queue);

signals:
    // A block of the text left for the line (or was dropped by a purge)...
    void OnTrans(int transSize);
    // ...and, just before its OnTrans, this block could not be written (device or receiver gone).
    void OnTransFailed(int transSize);
    // Every block of the text SendData named `text` was handled: left whole is
    // true when each was written to the device, false when one failed or was purged.
    void OnTextDone(quint64 text, bool leftWhole);
    // Then, in the order the texts were sent: the text's last byte has left the
    // kernel's output queue (true), or the text failed or was purged before
    // that (false). Only then is a text on the line.
    void OnTextLeft(quint64 text, bool left);
    // Close started (true) or ended (false) its wait for the bytes to leave.
    void OnClosing(bool waiting);
    void OnReceive(int receiveSize);
    void OnSignal(quint32 eventMask);
    void OnBreak();
    void OnError(quint32 errorState);

protected:
    void customEvent(QEvent *event) override;

private:
    bool isOpen() const { return m_handle >= 0; }
    void openSteps();
    void applyBitRate();
    void applyCharSize();
    void applyParityBit();
    void applyStopBit();
    void applyFlowCtrl();
    void applyTimeOuts();
    void applyBuffers();
    void setState(const QString &failure);
    void stopThreads();
    void close(bool runEvents);
    void textWritten(quint64 text, bool whole, quint64 end, quint32 opening);
    void checkLeft();
    void tellLeft(quint64 left);
    void failUnleft();
    qint64 heldBytes() const;

    std::shared_ptr<lapix::commx::Core> m_core;
    int m_handle = -1;
    termios m_dcb{};

    int m_portNo = 1;
    int m_bitRate = 9600;
    int m_charSize = 8;
    TCommParityBits m_parityBit = cpbNone;
    TCommStopBits m_stopBit = csb1;
    TCommFlowCtrls m_flowCtrl = cfcRtsCts;
    int m_timeOutTrans = 3000;
    int m_timeOutReceive = 3000;
    int m_bufLenTrans = 2048;
    int m_bufLenReceive = 2048;

    TCommTransThread *m_trans = nullptr;
    TCommReceiveThread *m_receive = nullptr;
    // Every thread ever started, so destruction can join those still winding down.
    std::vector<std::unique_ptr<QThread>> m_threads;

    // Texts handed to SendData and not yet cut into blocks, oldest first. A send made
    // from an event handler while an earlier send waits for room queues behind it, so
    // texts leave whole and in the order they were sent.
    struct Waiting {
        quint64 serial;
        QByteArray bytes;
        qsizetype offset = 0;
    };
    std::deque<Waiting> m_waiting;
    quint64 m_nextSerial = 0;

    // Texts written to the device whose bytes may still be in the kernel, oldest
    // first: end is the byte count written since the open after its last byte. A
    // failed text waits here too (failed), so that every text is told in order.
    struct Unleft
    {
        quint64 text;
        quint64 end;
        bool failed;
    };
    std::deque<Unleft> m_unleft;
    QTimer m_leftPoll; // runs while texts are in the kernel
    std::shared_ptr<lapix::commx::OutputQueue> m_outputQueue;
    bool m_closing = false;
    // The last close's look: its open, and how many bytes had left when it purged.
    quint32 m_closedOpening = 0;
    quint64 m_closedLeft = 0;
};

class TCommX final : public TCustomCommX
{
    Q_OBJECT

public:
    using TCustomCommX::TCustomCommX;

    // Sends the bytes as they are; an empty text succeeds at once.
    bool SendText(const QByteArray &text);
    // The same, naming the text for OnTextDone (see SendData).
    bool SendText(const QByteArray &text, quint64 &id);
};
