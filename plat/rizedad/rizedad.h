// IP transport: the shared segment of message rings, the 24 port sockets
// and their tick, the port table, statistics and the console monitor.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "plat_types.h"

// ---- ports and rings ----
constexpr int IPTR_PORT_BASE = 4950;
constexpr int IPTR_PORT_NUM = 24;  // ports 4950 to 4973
constexpr int IPTR_IN_SLOTS = 200;
constexpr int IPTR_OUT_SLOTS = 1024;
constexpr uint32_t RIZEDAD_SHM_KEY = 0x60000000;  // plus the station's key shift
// Refused re-entries and losses of the two output rings are counted in the
// overflow counters of these port indices.
constexpr int IPTR_OUT_OVERFLOW_INDEX = 10;
constexpr int IPTR_PLAT_OUT_OVERFLOW_INDEX = 11;

// A ring: empty when the indices are equal, at most N - 1 messages waiting.
template <int N>
struct msg_ring {
  uint16_t msgReadSub;   // oldest waiting slot
  uint16_t msgWriteSub;  // next slot to write
  message_list msgList[N];
};
using in_buffer = msg_ring<IPTR_IN_SLOTS>;
using out_buffer = msg_ring<IPTR_OUT_SLOTS>;

struct rizedad_shm {
  in_buffer msgPortIn[IPTR_PORT_NUM];  // one per port index
  out_buffer msgPortOut;               // normal output ring
  out_buffer msgPlatPortOut;           // platform output ring
};

// Every process that attaches the segment uses this layout.
static_assert(offsetof(in_buffer, msgReadSub) == 0);
static_assert(offsetof(in_buffer, msgWriteSub) == 2);
static_assert(offsetof(in_buffer, msgList) == 4);
static_assert(sizeof(in_buffer) == 307204);
static_assert(offsetof(out_buffer, msgList) == 4);
static_assert(sizeof(out_buffer) == 1572868);
static_assert(offsetof(rizedad_shm, msgPortIn) == 0);
static_assert(offsetof(rizedad_shm, msgPortOut) == 7372896);
static_assert(offsetof(rizedad_shm, msgPlatPortOut) == 8945764);
static_assert(sizeof(rizedad_shm) == 10518632);

// ---- the transport's status block (process memory) ----
// The monitor pages point into it, and some page lines run on from one
// field into the next, so its layout is fixed.
struct port_stat {
  int16_t portStatus;  // 1 after a good receive or send, -1 after a send error
  uint32_t inPackets;
  uint32_t inBytes;
  uint32_t outPackets;
  uint32_t outBytes;
  uint32_t errorPackets;
};
static_assert(sizeof(port_stat) == 24);
static_assert(offsetof(port_stat, inPackets) == 4);

constexpr size_t IPTR_ASCII_BUF = 4096;

struct debug_info {
  DWORD debug_status_id[20];
  BYTE debug_status;
  DWORD debug_ascin_id[20];
  DWORD debug_ascout_id[20];
  DWORD debug_name_id[20];
  DWORD debug_page_title[20];
  DWORD debug_page_line[20];
  BYTE title0_p[1024];
  BYTE title1_p[1024];
  BYTE title2_p[1024];
  BYTE title3_p[1020];
  char iptr_asciin_buf[IPTR_ASCII_BUF];   // byte 0: shown page + 1, then the command
  char iptr_asciout_buf[IPTR_ASCII_BUF];  // NUL-ended text for the console
  BYTE port_onoff[IPTR_PORT_NUM];
  BYTE port_status[IPTR_PORT_NUM];  // overflow counters, wrapping at 256
  BYTE resettimer[4];
  uint32_t logflag;
  uint32_t srclog;
  uint32_t dstlog;
};
static_assert(offsetof(debug_info, debug_ascin_id) == 84);
static_assert(offsetof(debug_info, title0_p) == 484);
static_assert(offsetof(debug_info, iptr_asciin_buf) == 4576);
static_assert(offsetof(debug_info, iptr_asciout_buf) == 8672);
static_assert(offsetof(debug_info, port_onoff) == 12768);
static_assert(offsetof(debug_info, port_status) == offsetof(debug_info, port_onoff) + 24);
static_assert(offsetof(debug_info, resettimer) == offsetof(debug_info, port_status) + 24);
static_assert(offsetof(debug_info, logflag) == offsetof(debug_info, resettimer) + 4);
static_assert(sizeof(debug_info) == 12832);

// Traffic of one port in one quarter hour.
struct rizedad_cdr_rec {
  uint32_t inPackets;
  uint32_t inBytes;
  uint32_t outPackets;
  uint32_t outBytes;
  uint32_t errorPackets;
};
static_assert(sizeof(rizedad_cdr_rec) == 20);

constexpr int IPTR_PERIODS = 96;  // quarter hours of a day

struct rizedad_cdr_period {
  rizedad_cdr_rec rec[IPTR_PORT_NUM];
};
static_assert(sizeof(rizedad_cdr_period) == 480);

struct snmp_info {
  uint8_t process_conf;  // not used
  uint8_t version[3];    // 1, 0, 1
  rizedad_cdr_period rizedad_cdr[IPTR_PERIODS];
};
static_assert(offsetof(snmp_info, rizedad_cdr) == 4);

struct rizedad_status {
  port_stat msgPortStat[IPTR_PORT_NUM];
  debug_info debug_msg;
  snmp_info snmp_data;
};
static_assert(offsetof(rizedad_status, debug_msg) == sizeof(port_stat) * IPTR_PORT_NUM);

// ---- the port table (process memory) ----
enum : uint8_t { IPTR_UDP = 0, IPTR_TCP = 1 };
enum : uint8_t { IPTR_BUFFER = 0, IPTR_DIRECT = 1 };
constexpr int IPTR_CONSOLE_INDEX = 15;  // port 4965, the debug console's telnet port
constexpr int IPTR_CAPABILITY_MAX = 6;  // 24 receive passes a tick
constexpr int IPTR_PASSES = 24;         // receive passes of a tick
constexpr int IPTR_SENDS_PER_RING = 24; // messages of each output ring a tick
constexpr int IPTR_DIRECT_CALLS = 129;  // direct calls served a tick
constexpr int IPTR_HEARTBEAT_TICKS = 1001;

struct PORT_STATUS {
  int sockfd;           // the port's socket (TCP: listening); negative when set-up failed
  uint8_t type;         // IPTR_UDP or IPTR_TCP
  uint8_t capability;   // receive rate 0 (off) to 6
  uint8_t buffered;     // IPTR_BUFFER or IPTR_DIRECT
  int connfd;           // the accepted TCP client; 0 or less when none
  uint32_t peerip;      // the client's address, network order
  int peerport;         // the client's port, host order
  int recvcounter;      // direct receive calls of this tick
  uint8_t convert_flag; // bound to real_portno instead of its own number
  uint16_t real_portno;
};

// ---- module state ----
extern rizedad_shm* rizedad_shm_ptr;  // null until rizedad_init
extern int rizedad_shm_id;            // -1 until rizedad_init
extern int rizedad_sem_id;            // -1: the transport has made no set
extern uint8_t warningFlag;           // overflow warning text on (1) or off (0)
extern rizedad_status rizedadInfo;
extern PORT_STATUS port_status[IPTR_PORT_NUM];
extern int port_convert_flag;  // 1 when any port has a real port number
extern int debug_messages;     // messages logged on the monitor this tick
extern int sendcounter;        // direct sends this tick
// Period bookkeeping: when each quarter hour last began (seconds), the
// current one and the last one the tick saw.
extern uint32_t startTime[IPTR_PERIODS];
extern int nowPeriod;
extern int lstPeriod;

// ---- start-up and shutdown ----
// Starts the transport in this process: period, rings, console monitor,
// port table, sockets, heartbeat area, SNMP handlers. Run once, after
// snmp_init (and debug_init once the console is there).
int iptrMainInit();
int rizedad_init();
// Attaches (creating when needed) the segment at 0x60000000 plus the key
// shift and empties every ring. Ends the process (status 2) on failure.
int rizedad_initshm();
// Reads ./conf/rizedad.conf into the port table; the defaults without it.
int ConfigurePort();
// Writes the port table to a temporary file beside ./conf/rizedad.conf and
// renames it over the table: 0 when saved, -1 when not (no temporary file,
// a file not written whole, a failed rename); the old table then stays.
int iptrSaveParameter();
// Detaches and removes the segment, closes the port sockets, ends the
// process with status sig.
[[noreturn]] void Terminate(int sig);
// Closes every socket, detaches and removes the segment and forgets the
// module's state, as a fresh process would start: for the tests and the
// test host, which must exit 0 after removing its segments.
void rizedad_reset();

// ---- sockets and tick ----
void rizedad_timer();
int InitSocket();
// A socket bound to saddr: type 1 stream, else datagram. The socket, or
// -3 to -7 / -2 (bind) after a line on stderr.
int Init_UDPSocket(sockaddr_in saddr, int bFlag, int type);
int mcast_join(int sockfd, const sockaddr* sa, socklen_t salen, const char* ifname, unsigned int ifindex);
int mcast_set_loop(int sockfd, int onoff);
int InitMulticastPort();
void CloseAllMulticastPort();
void iptrRecvMessage(rizedad_shm* shm_ptr, int sem_id, int index);
int Receive_TCP(int port, in_buffer* pbuf, port_stat* pstat);
void iptrSendMessage(rizedad_shm* shm_ptr, int sem_id);
int TcpConnectCheck(int index);
void PutEscToApp();
int CloseTcpConn(int index);
int GetRealPortID(int port);
// Buffer port: iptrGetMessage's result. Direct port: the bytes received,
// or -1 when nothing was read or the call was refused.
int iptrDirectRecvMsg(message_list* msgbuf, int port);
// 1 when handed over (also when the send failed, which is counted), 0 when
// refused.
int iptrDirectSendMsg(message_list msgbuf);
// Rebuilds the first size characters of sp (at most 8191) as groups of len
// characters each followed by c, leaving c out where the output reaches a
// multiple of 80 columns. sp must hold size + size / len + 2 characters.
// Returns the NUL that ends sp.
char* iptrFormatOutput(char* sp, int size, int len, char c);
// The local time as asctime's 24 characters, without the line feed.
char* iptrGetASCTime(time_t* timep);

// ---- statistics, heartbeat status, SNMP handlers ----
// 1.3.6.1.4.1.32473.1.3.2.2.1
constexpr int IPTR_SUBTREE_LEN = 12;
extern const DWORD rizedad_subtree[IPTR_SUBTREE_LEN];
constexpr int IPTR_PERIOD_VALUE = 484;  // GET value of one period

int GetNowPeriod();
int SendHeartbeat();
int get_rizedad(BYTE oidlen, DWORD* oid, BYTE* pdata, BYTE* vartype);
int set_rizedad(BYTE oidlen, DWORD* oid, BYTE* pdata, WORD datalen);
// Catch-all trap handler: takes nothing.
void trap_rizedad(BYTE oidlen, DWORD* oid_ptr, BYTE* msg_ptr, WORD msg_len, snmp_addr* addr);
int StuffAllCSTA(BYTE* pdata, int period);
int StuffPortCSTA(BYTE* pdata, int period, int port);
int PrintCSTA(int period);

// ---- monitor on the debug console (module slot 0) ----
int init_monitor();
int iptr_disp_page(int page);
// Length of watched line `line` of `page`; *data gets its bytes.
int iptr_disp_line(int page, int line, BYTE** data);
int ReadAsciin();
int DecodeAsciin(int pageno, const char* cmd);
int ClearStatistics(int pageno);
int ClearPortStatics(int index);
// Formats into the monitor output: flag 1 replaces it, any other flag
// appends; text beyond the buffer is cut.
int SetAsciioutMsg(int flag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- rings ----
// Oldest message of the ring into *pmsg (its header and msgLength content
// bytes): 0, or -1 when the ring is empty.
int iptrReadMsg(in_buffer* pbuf, message_list* pmsg, int max_num);
int iptrReadMsg(out_buffer* pbuf, message_list* pmsg, int max_num);
// Appends *pmsg; on a full ring the oldest message is lost. 1: written;
// 0: written and the oldest lost; -1: refused (msgLength above 1514).
int iptrWriteMsg(in_buffer* pbuf, const message_list* pmsg, int max_num);
int iptrWriteMsg(out_buffer* pbuf, const message_list* pmsg, int max_num);

// Next message of the input ring of transport port `port` (whole slot):
// 1, or 0 when there is none or the port is not 4950 to 4973.
int iptrGetMessage(message_list* msg, int port);
// Queues on the normal (platform) output ring: 1 when queued, also when
// queuing it lost the oldest waiting message; 0 when the call re-entered
// itself or the message is longer than a slot's content (nothing queued).
// Re-entries and losses are counted in the ring's overflow counter.
int iptrPutMessage(message_list msg);
int iptrPlatPutMessage(message_list msg);

void iptrStrrev(char* sp);
// Copies size bytes of pbuf to p with the two nibbles of each byte swapped.
void iptrByteRev(const BYTE* pbuf, BYTE* p, int size);
void iptrByteReverse(const BYTE* pbuf, BYTE* p, int size);
