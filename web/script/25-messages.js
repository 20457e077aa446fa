// ---- Messages: what a failure means to the user, and the neutral notice ----

// Library and system texts as they reach the page (libcurl on Linux, WinHTTP and the system's
// messages on Windows), each with the sentence the user reads instead. The first match wins.
const PLAIN_FAILURES = [
  {
    match: /Could not resolve host|Couldn't resolve host|Name or service not known|\(os error 1200[57]\)/i,
    text: (m, raw) => {
      const host = raw.match(/Could not resolve host:\s*(\S+)/);
      return "找不到服务器" + (host ? " " + host[1] : "") + "：请检查地址是否填写正确，以及网络是否可用";
    },
  },
  {
    match: /certificate|SSL peer|\(os error (12175|12045|12038|12037|12057|12044)\)/i,
    text: () => "服务器的证书不受信任，已停止连接：请确认地址正确，并检查所在网络是否拦截了连接",
  },
  {
    match: /Timeout was reached|timed out|\(os error (12002|10060)\)/i,
    text: () => "连接服务器超时：请检查网络后重试",
  },
  {
    match: /Couldn't connect|Failed to connect|Connection refused|Could not connect|\(os error (12029|12030|10061|12152)\)/i,
    text: () => "无法连接到服务器：请检查网络连接后重试",
  },
  { match: /^http status: (\d+)/, text: (m) => httpStatusText(Number(m[1])) },
  {
    // The user declined the rights prompt (pkexec 126, Windows' access denied 5).
    match: /^提权启动失败\(代码 (126|5)\)/,
    text: () => "没有获得管理员授权，TUN 模式无法启动：请在授权窗口中允许，或关闭 TUN 模式后再连接",
  },
  {
    match: /^提权启动失败\(代码 2\)/,
    text: () => "找不到代理核心 sing-box：请重新安装 Nimbrel加速",
  },
];

// System failures that mean something particular while the core is being started.
const PLAIN_CONNECT_FAILURES = [
  {
    match: /\(os error (2|3)\)$/,
    text: () => "找不到代理核心 sing-box：请重新安装 Nimbrel加速",
  },
  {
    match: /\(os error (13|5|1|8|193|216)\)$/,
    text: () => "代理核心无法运行（被系统或安全软件拒绝）：请检查安全软件的拦截记录，或重新安装 Nimbrel加速",
  },
];

function httpStatusText(code) {
  if (code === 401 || code === 403) return "服务器拒绝访问（HTTP " + code + "）：请重新登录，或检查订阅是否仍然有效";
  if (code === 404) return "服务器上没有这个地址（HTTP 404）：请检查订阅地址是否正确";
  if (code >= 500) return "服务器暂时出错（HTTP " + code + "）：请稍后重试";
  return "服务器返回了错误（HTTP " + code + "）：请检查地址后重试";
}

const hasChinese = (text) => /[\u4e00-\u9fff]/.test(text);

// The sentence for a failure's raw text; `connecting` when it came from a connect. Texts the
// client already wrote for the user pass unchanged.
function plainFailure(raw, connecting = false) {
  const tables = connecting ? [PLAIN_CONNECT_FAILURES, PLAIN_FAILURES] : [PLAIN_FAILURES];
  for (const table of tables) {
    for (const entry of table) {
      const m = raw.match(entry.match);
      if (m) return entry.text(m, raw);
    }
  }
  if (hasChinese(raw)) return raw;
  return "出现了意外错误：请重试；仍然不行时，请在设置的“日志”中查看详情";
}

// "连接失败: " before "连接失败：隧道不可达…" would say it twice.
function withPrefix(prefix, text) {
  const stem = prefix.replace(/[:：]\s*$/, "");
  return text.startsWith(stem) ? text : prefix + text;
}

// A failed user action: one prefix, the plain sentence, the original behind "详情".
function showFailure(prefix, error, connecting = false) {
  const raw = errText(error);
  const plain = plainFailure(raw, connecting);
  showError(withPrefix(prefix, plain), plain === raw ? "" : raw);
}

// A success or a step under way: the banner without the warning look.
function showNotice(message) {
  showBanner(message, "", "notice");
}

// Latency by value: good, fair, slow; a timeout is grey.
const LATENCY_FAIR_MS = 150;
const LATENCY_SLOW_MS = 300;

function latencyClass(ms) {
  if (!(ms > 0)) return "lat-timeout";
  if (ms < LATENCY_FAIR_MS) return "lat-good";
  if (ms < LATENCY_SLOW_MS) return "lat-fair";
  return "lat-slow";
}

function paintLatency(el, ms) {
  el.classList.remove("lat-good", "lat-fair", "lat-slow", "lat-timeout");
  if (ms !== null) el.classList.add(latencyClass(ms));
}
