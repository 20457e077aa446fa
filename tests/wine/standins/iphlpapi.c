// Test stand-in for iphlpapi.dll: every export goes to wine's own iphlpapi (copied in as
// iphlpwine.dll); these are the MIB_*2 functions wine 8 lacks, which the Windows core's network
// monitor binds at start. Readers answer from what wine has; writers are not supported.
// Never shipped.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <string.h>

typedef DWORD(WINAPI* get_if_entry2_fn)(MIB_IF_ROW2*);

static get_if_entry2_fn wine_get_if_entry2(void) {
  static get_if_entry2_fn fn;
  if (!fn) {
    HMODULE wine = LoadLibraryW(L"iphlpwine.dll");
    fn = wine ? (get_if_entry2_fn)(void (*)(void))GetProcAddress(wine, "GetIfEntry2") : NULL;
  }
  return fn;
}

void WINAPI standin_InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
  memset(row, 0, sizeof *row);
  row->Family = AF_UNSPEC;
  row->SitePrefixLength = 0xffffffff;
  row->Metric = 0xffffffff;
  row->NlMtu = 0xffffffff;
}

DWORD WINAPI standin_GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
  if (!row || (row->Family != AF_INET && row->Family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  get_if_entry2_fn get = wine_get_if_entry2();
  if (!get) return ERROR_NOT_SUPPORTED;
  MIB_IF_ROW2 entry;
  memset(&entry, 0, sizeof entry);
  entry.InterfaceLuid = row->InterfaceLuid;
  entry.InterfaceIndex = row->InterfaceIndex;
  const DWORD rc = get(&entry);
  if (rc != NO_ERROR) return rc;
  const ADDRESS_FAMILY family = row->Family;
  standin_InitializeIpInterfaceEntry(row);
  row->Family = family;
  row->InterfaceLuid = entry.InterfaceLuid;
  row->InterfaceIndex = entry.InterfaceIndex;
  row->NlMtu = entry.Mtu;
  row->Metric = entry.Type == IF_TYPE_SOFTWARE_LOOPBACK ? 75 : 25;
  row->UseAutomaticMetric = TRUE;
  row->Connected = entry.MediaConnectState == MediaConnectStateConnected ||
                   entry.Type == IF_TYPE_SOFTWARE_LOOPBACK;
  row->SupportsNeighborDiscovery = entry.Type != IF_TYPE_SOFTWARE_LOOPBACK;
  return NO_ERROR;
}

void WINAPI standin_InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row) {
  memset(row, 0, sizeof *row);
  row->ValidLifetime = 0xffffffff;
  row->PreferredLifetime = 0xffffffff;
  row->Metric = 0xffffffff;
  row->Protocol = MIB_IPPROTO_NETMGMT;
}

void WINAPI standin_InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
  memset(row, 0, sizeof *row);
  row->PrefixOrigin = IpPrefixOriginManual;
  row->SuffixOrigin = IpSuffixOriginManual;
  row->ValidLifetime = 0xffffffff;
  row->PreferredLifetime = 0xffffffff;
  row->OnLinkPrefixLength = 0xff;
}

DWORD WINAPI standin_not_found(void* row) {
  (void)row;
  return ERROR_NOT_FOUND;
}

// The writers (routes, addresses, interface settings, DNS) and the statistics: a test prefix
// changes nothing of the machine's network.
DWORD WINAPI standin_not_supported(void) { return ERROR_NOT_SUPPORTED; }
