// Every text of the page, Turkish and English side by side. Turkish when the browser's language
// is Turkish, English otherwise. Placeholders are written {name}.

const TABLE = {
  "page.title": ["Varnik — birlikte çal", "Varnik — play together"],
  "build": ["Eklenti {version}", "Plug-in {version}"],
  "build.unknown": ["tarayıcı", "browser"],

  "conn.connecting": ["Eklentine bağlanıyor…", "Connecting to your plug-in…"],
  "conn.open": ["Eklentine bağlı", "Connected to your plug-in"],
  "conn.address": ["Eklentinin denetim adresi: {address}", "The plug-in's control address: {address}"],
  "conn.gone": [
    "Bu sekmenin eklentisi kapanmış. Sayfayı eklentinin penceresindeki düğmeyle yeniden aç.",
    "This tab's plug-in has ended. Open the page again with the button in the plug-in's window.",
  ],
  "conn.closed": ["Bağlı değil; {seconds} sn sonra yeniden denenecek", "Not connected; retrying in {seconds} s"],

  "notice.noEngine": [
    "Eklentinin ses motoru çalışmıyor; davet kodun motor başlayınca görünür.",
    "The plug-in's audio engine is not running; your invite code appears once it starts.",
  ],
  "notice.keyChanged": [
    "Ses motoru yeniden başladı: eşlerine yeni davet kodunu ver.",
    "The audio engine restarted: give your peers your new invite code.",
  ],
  "notice.newIdentity": [
    "Bu bilgisayarda yeni bir kimliğin var: eşlerine yeni davet kodunu ver.",
    "You have a new identity on this computer: give your peers your new invite code.",
  ],
  "hint.ardour": [
    "Eklenti penceresinin klavye düğmesi açık değilse Ardour, sen burada yazarken de kendi kısayol tuşlarını kullanır.",
    "Ardour keeps its own shortcut keys while you type here, unless the keyboard button of the plug-in window is on.",
  ],
  "hint.close": ["Anladım", "Got it"],
  "notice.copied": ["Davet kodun kopyalandı.", "Invite code copied."],
  "notice.copyFailed": ["Kopyalanamadı; kodu seçip elle kopyala.", "Could not copy; select the code and copy it by hand."],
  "notice.added": ["{name} eklendi.", "{name} added."],
  "notice.updated": ["{name} güncellendi.", "{name} updated."],
  "notice.removed": ["{name} çıkarıldı.", "{name} removed."],
  "notice.left": ["Tüm eşlerden ayrıldın.", "You left all peers."],
  "notice.undo": ["Geri al", "Undo"],
  "notice.rejoinedAll": ["Eşlerin geri geldi.", "Your peers are back."],
  "notice.rejoinedOne": ["{name} geri geldi.", "{name} is back."],
  "notice.rejoined": ["{name} yeniden katıldı.", "{name} rejoined."],
  "notice.unreachable": [
    "Eklentiye ulaşılamıyor; yeniden bağlanılıyor.",
    "The plug-in cannot be reached; reconnecting.",
  ],
  "notice.needCodes": [
    "Bu projede şu eşlerin davet kodları yok (başka bir bilgisayar ya da kullanıcı): {names}. Kodlarını yeniden yapıştır.",
    "This project has no invite codes for these peers (another computer or user): {names}. Paste their codes again.",
  ],
  "notice.sessionTooLarge": [
    "Ayarlar eklentiye kaydedilemedi: çok büyük.",
    "The settings could not be saved in the plug-in: too large.",
  ],
  "language.label": ["Dil", "Language"],
  "events.title": ["Son olaylar ({count})", "Recent ({count})"],
  "notice.metronome": [
    "Metronom {name} ile eşitlendi: {bpm} BPM, ölçüde {beats} vuruş.",
    "Metronome matched to {name}: {bpm} BPM, {beats} beats per bar.",
  ],
  "notice.relayOn": ["Aktarıcı açıldı.", "Relay on."],
  "notice.roomJoined": ["Odaya giriliyor: {name}…", "Joining the room {name}…"],
  "notice.roomIn": ["Odadasın: {name}.", "You are in the room {name}."],
  "notice.roomNoRelay": [
    "{name} odasına girilemedi: aktarıcısı yanıt vermiyor. Oda kodu ya da bileti yanlış olabilir, aktarıcı kapanmış olabilir.",
    "You are not in the room {name}: its relay does not answer. The room code or its ticket may be wrong, or the relay is down.",
  ],
  "notice.roomCreated": ["Oda kuruldu: {name}. Kodunu kopyala ve gruba ver.", "Room created: {name}. Copy its code and give it to your band."],
  "notice.roomSame": ["Zaten bu odadasın.", "You are already in this room."],
  "notice.roomLeft": ["Odadan ayrıldın.", "You left the room."],
  "notice.roomCopied": ["Oda kodu kopyalandı; yalnızca grubuna ver.", "Room code copied; give it to your band only."],
  "notice.roomCopyFailed": ["Oda kodu kopyalanamadı.", "The room code could not be copied."],
  "notice.memberJoined": ["{name} odaya katıldı.", "{name} joined the room."],
  "notice.memberLeft": ["{name} odadan ayrıldı.", "{name} left the room."],
  "notice.members": ["Odadaki diğerleri: {count}.", "Others in the room: {count}."],
  "notice.roomPeersFull": [
    "Odadaki herkes eklenemedi: en fazla 16 eş olabilir.",
    "Not everyone in the room could be added: at most 16 peers.",
  ],
  "notice.needRoom": [
    "Bu proje bir odadaydı, ama oda kodu burada yok (başka bir bilgisayar ya da kullanıcı): oda kodunu yeniden yapıştır.",
    "This project was in a room whose code is not here (another computer or user): paste the room code again.",
  ],
  "notice.relayOff": ["Aktarıcı kapatıldı.", "Relay off."],

  "self.title": ["Sen", "You"],
  "name.label": ["Görünen adın", "Your display name"],
  "name.placeholder": ["ör. Ayşe (bas)", "e.g. Sam (bass)"],
  "code.own": ["Davet kodun", "Your invite code"],
  "code.ownEmpty": ["Eklentiyle bağlantı bekleniyor…", "Waiting for the plug-in…"],
  "code.copy": ["Kopyala", "Copy"],
  "code.add": ["Bir eşin davet kodu ya da bir oda kodu", "A peer's invite code, or a room code"],
  "code.addPlaceholder": ["Kodu buraya yapıştır", "Paste a code here"],
  "code.addButton": ["Eş ekle", "Add peer"],

  "error.empty": ["Önce bir davet kodu yapıştır.", "Paste an invite code first."],
  "error.size": ["Bu metin bir davet kodu için fazla uzun.", "This text is too long to be an invite code."],
  "error.format": ["Bu bir davet kodu değil: çözülemedi.", "This is not an invite code: it does not decode."],
  "error.fields": ["Davet kodunda eksik ya da bozuk bilgi var.", "The invite code has missing or broken fields."],
  "error.newer": [
    "Bu kod Varnik'in daha yeni bir sürümünden; eklentiyi güncelle.",
    "This code is from a newer version of Varnik; update the plug-in.",
  ],
  "error.key": [
    "Davet kodundaki anahtar geçersiz (32 baytın base64 yazımı olmalı).",
    "The invite code's key is invalid (it must be base64 of 32 bytes).",
  ],
  "error.uye": [
    "Bu kod başka bir eşin kimliğini taşıyor ama onun anahtarını değil; eklenmedi.",
    "This code carries another peer's identity but not their key; not added.",
  ],
  "error.own": ["Bu senin kendi kodun; bir eşinin kodunu yapıştır.", "That is your own code; paste a peer's code."],
  "error.unreachable": [
    "Eklentiye bağlı değil; bağlantı gelince yeniden dene.",
    "Not connected to the plug-in; try again once it is.",
  ],
  "error.full": ["En fazla 16 eş eklenebilir.", "At most 16 peers can be added."],
  "error.roomFields": ["Oda kodunda eksik ya da bozuk bilgi var.", "The room code has missing or broken fields."],
  "error.noEngine": [
    "Eklentinin ses motoruna bağlı değilsin; bağlantı gelince yeniden dene.",
    "Not connected to the plug-in's audio engine; try again once connected.",
  ],

  "audio.title": ["Ses", "Audio"],
  "send.label": ["Sesimi gönder", "Send my audio"],
  "uncompressed.label": ["Sıkıştırmasız ses", "Uncompressed audio"],
  "uncompressed.cost": ["Her eşe yaklaşık 1,6 Mbit/s; yolu taşıyamayan eşe Opus gider.", "About 1.6 Mbit/s to each peer; a peer whose path cannot carry it gets Opus."],
  "latency.label": ["Gecikme kipi", "Latency mode"],
  "latency.0": ["Normal", "Normal"],
  "latency.1": ["Düşük gecikme", "Low latency"],
  "latency.2": ["Kalite (daha çok tampon)", "Quality (more buffering)"],
  "meter.input": ["Giriş", "Input"],
  "meter.peers": ["Eşler", "Peers"],
  "mix.clip": ["Kırpma", "Clip"],
  "mix.clipLit": ["Kırptı", "Clipped"],
  "mix.clipHint": [
    "Eşlerin karışımı tam ölçeğe ulaşınca birkaç saniye yanar: eşlerin seviyesini kıs.",
    "Lights for a few seconds when the peers' mix reaches full scale: turn the peers' level down.",
  ],
  "mix.reduction": ["Sınırlayıcı −{db} dB", "Limiter −{db} dB"],
  "mix.master": ["Eşlerin seviyesi", "Peers' level"],
  "mix.limiter": ["Eşlerin karışımında sınırlayıcı", "Limiter on the peers' mix"],
  "scope.label": [
    "Osiloskop: girişin (turuncu) ve eşlerin karışımı (mavi)",
    "Oscilloscope: your input (orange) and the peers' mix (blue)",
  ],
  "scope.input": ["Giriş", "Input"],
  "scope.output": ["Eşler", "Peers"],

  "metro.title": ["Metronom", "Metronome"],
  "metro.on": ["Açık", "On"],
  "metro.bpm": ["Tempo (BPM)", "Tempo (BPM)"],
  "metro.beats": ["Ölçüde vuruş", "Beats per bar"],
  "metro.volume": ["Ses düzeyi", "Volume"],
  "metro.shift": ["Kişisel kayma (ms)", "Personal shift (ms)"],
  "metro.refused": [
    "{field}: {value} alınmadı; {low} ile {high} arası olmalı.",
    "{field}: {value} was not taken; it must be from {low} to {high}.",
  ],
  "metro.hint": [
    "Tempo, ölçü ve başlangıç davet koduyla ve odada paylaşılır.",
    "Tempo, metre and start are shared through the invite code and in a room.",
  ],

  "relay.title": ["Aktarıcı", "Relay"],
  "relay.address": ["Adres (ip:port)", "Address (ip:port)"],
  "relay.ticket": ["Bilet", "Ticket"],
  "relay.apply": ["Uygula", "Apply"],
  "relay.stateOff": ["Aktarıcı kapalı", "Relay off"],
  "relay.stateOn": ["Aktarıcı: {address}", "Relay: {address}"],
  "relay.registering": ["Aktarıcı: {address} — kayıt bekleniyor…", "Relay: {address} — registering…"],
  "relay.registered": ["Aktarıcı: {address} — kayıtlı", "Relay: {address} — registered"],
  "relay.noAnswer": [
    "{seconds} saniyedir aktarıcıdan yanıt yok — adresi ve bileti denetle.",
    "No answer from the relay for {seconds} s — check the address and ticket.",
  ],
  "relay.help": [
    "Doğrudan birbirinize ulaşamıyorsanız ses bir aktarıcıdan geçer. Adresini ve bir bileti aktarıcıyı çalıştıran kişi verir (varnik-relay ticket).",
    "When you cannot reach each other directly, the audio goes through a relay. Whoever runs it gives you its address and a ticket (varnik-relay ticket).",
  ],
  "relay.badAddress": [
    "Adres bir IPv4 adresi ve port olmalı (ör. 203.0.113.5:4380); IPv6 ve ad desteklenmez.",
    "The address must be an IPv4 address and port (e.g. 203.0.113.5:4380); IPv6 and names are not supported.",
  ],
  "relay.ticketTooLong": ["Bilet çok uzun (en fazla 512 onaltılık rakam).", "The ticket is too long (at most 512 hex digits)."],
  "relay.ticketNotHex": ["Bilet yalnızca onaltılık rakamlardan oluşmalı.", "The ticket must hold hex digits only."],
  "relay.ticketOdd": ["Biletin rakam sayısı tek: bir rakam eksik ya da fazla.", "The ticket has an odd number of digits: one is missing or extra."],
  "relay.needBoth": ["Aktarıcı için adres ve bilet birlikte gerekir.", "A relay needs both an address and a ticket."],
  "relay.byRoom": ["Aktarıcıyı oda belirliyor; değiştirmek için odadan ayrıl.", "The room sets the relay; leave the room to change it."],

  "room.title": ["Oda", "Room"],
  "room.help": [
    "Oda, grubu tek kodla bir araya getirir ve yeniden başlatmalarda bir arada tutar. Oda kodunu aktarıcının işletmecisinden iste (varnik-relay room) ve gruba ver; herkes onu davet kodlarının yapıştırıldığı yere yapıştırır. Burada oda kurmak yalnızca açık kipteki (--open) bir aktarıcıda işe yarar: başka bir aktarıcı odaya yalnızca bileti o odanın olanları alır.",
    "A room brings a band together with one code and keeps it together across restarts. Ask the relay's operator for a room code (varnik-relay room) and give it to the band; everyone pastes it where invite codes go. Creating a room here works only on a relay in open mode (--open): any other relay lets into a room only those whose ticket is that room's.",
  ],
  "room.name": ["Oda adı (isteğe bağlı)", "Room name (optional)"],
  "room.create": ["Oda kur", "Create a room"],
  "room.copy": ["Oda kodunu kopyala", "Copy room code"],
  "room.leave": ["Odadan ayrıl", "Leave room"],
  "room.stateOff": ["Bir odada değilsin.", "Not in a room."],
  "room.stateOn": ["Oda: {name} — odadaki diğerleri: {count}", "Room: {name} — others in the room: {count}"],
  "room.joining": ["Oda: {name} — aktarıcının yanıtı bekleniyor…", "Room: {name} — waiting for its relay to answer…"],
  "room.noRelay": [
    "Oda: {name} — aktarıcısı ({address}) {seconds} sn'dir yanıt vermiyor: odaya girilemedi. Oda kodu ya da bileti yanlış olabilir, aktarıcı kapanmış olabilir.",
    "Room: {name} — its relay ({address}) has not answered for {seconds} s: you are not in the room. The room code or its ticket may be wrong, or the relay is down.",
  ],
  "room.unnamed": ["adsız oda", "unnamed room"],
  "room.needRelay": [
    "Oda kurmak için önce aktarıcının adresini ve bir bileti gir.",
    "To create a room, first enter the relay's address and a ticket.",
  ],
  "room.full.uyeler": ["Oda dolu: içinde zaten 16 üye var.", "The room is full: it already has 16 members."],
  "room.full.odalar": [
    "Aktarıcının oda tablosu dolu; bu oda şimdilik açılamıyor.",
    "The relay's room table is full; this room cannot be opened for now.",
  ],

  "peers.title": ["Eşler", "Peers"],
  "peers.count": ["{count}/{max}", "{count}/{max}"],
  "peers.leaveAll": ["Herkesten ayrıl", "Leave everyone"],
  "peers.hint": [
    "Gecikme bir tahmindir: RTT'nin yarısı + tampon + 7,5 ms.",
    "Latency is an estimate: half the RTT + buffer + 7.5 ms.",
  ],
  "peers.empty": [
    "Henüz eş yok. Davet kodunu paylaş, eşlerinin kodlarını yapıştır; ya da bir oda kodu yapıştır.",
    "No peers yet. Share your invite code and paste your peers' codes, or paste a room code.",
  ],

  "strip.direct": ["Doğrudan", "Direct"],
  "strip.relay": ["Aktarıcı", "Relay"],
  "strip.waiting": ["Bekleniyor", "Waiting"],
  "strip.silent": ["{seconds} sn sessiz", "Silent {seconds} s"],
  "strip.gone": ["Koptu", "Lost"],
  "strip.unreachable": ["Eklenti yok", "No plug-in"],
  "strip.unreachableHint": [
    "Eklentine ulaşılamıyor: bu şeridin gösterdikleri güncel değil. Yeniden bağlanılıyor.",
    "Your plug-in cannot be reached: what this strip shows is not current. Reconnecting.",
  ],
  "strip.viaRelay": ["Aktarıcı üzerinden: doğrudan yol yanıt vermedi", "Through the relay: the direct path did not answer"],
  "strip.waitingHint": [
    "Kodunu henüz eklememiş ya da sana ulaşamıyor olabilir; sıkı ağların arkasında aktarıcı yardımcı olur.",
    "They may not have added your code yet, or cannot reach you; a relay helps behind strict networks.",
  ],
  "strip.waitingRoomHint": [
    "Motoru kartını henüz okumamış ya da sana ulaşamıyor olabilir; doğrudan yol olmazsa ses aktarıcıdan gelir.",
    "Their engine may not have read your card yet, or cannot reach you; without a direct path the relay carries the audio.",
  ],
  "strip.removeLabel": ["{name} eşini çıkar", "Remove {name}"],
  "strip.level": ["{name} seviyesi", "{name} level"],
  "strip.rtt": ["RTT", "RTT"],
  "strip.jitter": ["Titreme", "Jitter"],
  "strip.buffer": ["Tampon", "Buffer"],
  "strip.received": ["Alınan", "Received"],
  "strip.lost": ["Kayıp", "Lost"],
  "strip.concealed": ["Gizlenen", "Concealed"],
  "strip.underruns": ["Boşalma", "Underruns"],
  "strip.restored": ["Kurtarılan", "Restored"],
  "strip.silence": ["Sessizlik", "Silence"],
  "strip.latency": ["Tahmini gecikme", "Estimated latency"],
  "strip.gain": ["Ses", "Gain"],
  "strip.gainLabel": ["{name} ses düzeyi", "{name} gain"],
  "strip.pan": ["Pan", "Pan"],
  "strip.panLabel": ["{name} panı", "{name} pan"],
  "strip.mute": ["Sustur", "Mute"],
  "strip.muteLabel": ["{name} eşini sustur", "Mute {name}"],
  "strip.solo": ["Solo", "Solo"],
  "strip.soloLabel": ["{name} eşini solo dinle", "Solo {name}"],
  "strip.reset": ["Sıfırla", "Reset"],
  "strip.busShort": ["DAW çıkışı", "DAW output"],
  "strip.busLabel": ["{name}: DAW'daki çıkışı (ayrı kanala kaydetmek için)", "{name}: output in the DAW (to record on a track of its own)"],
  "strip.busHint": ["Bu eşin sesi eklentinin bu yardımcı çıkışında da; bir DAW kanalına yönlendirip ayrı kaydedin", "This peer's audio is also on this auxiliary output of the plug-in; route it to a DAW track to record it on its own"],
  "strip.resetLabel": ["{name}: sesi 0 dB'e, panı ortaya sıfırla", "Reset {name} to 0 dB, centre"],
  "strip.older": ["Eski sürüm: eşin güncellemeli.", "The peer runs an older version."],
  "strip.newer": ["Yeni sürüm: sen güncellemelisin.", "The peer runs a newer version: update."],
  "strip.uncompressedRefused": ["Bu eşin yolu sıkıştırmasız sesi taşıyamadı: ona Opus gidiyor.", "This peer's path could not carry uncompressed audio: it gets Opus."],
  "strip.unlisted": ["Listende yok", "Not in your list"],
  "strip.unnamed": ["Adsız", "Unnamed"],
  "strip.room": ["Oda üyesi", "Room member"],
  "strip.roomOf": ["{name} odasının üyesi", "A member of the room {name}"],
  "strip.details": ["Ayrıntılar", "Details"],
  "strip.quality.good": ["Bağlantı iyi", "Coming through well"],
  "strip.quality.shaky": ["Bağlantı dalgalı: biraz kayıp ya da titreme var", "Shaky: some loss or jitter"],
  "strip.quality.bad": ["Bağlantı kötü: çok kayıp ya da titreme var", "Poor: much loss or jitter"],
  "strip.rttHint": ["Gidiş-dönüş süresi: bir paketin eşe gidip gelmesi", "Round trip: how long a packet takes to the peer and back"],
  "strip.receivedHint": ["Eşten alınan ses paketleri", "Audio packets received from the peer"],
  "strip.jitterHint": ["Paketlerin geliş aralığındaki oynama", "How unevenly the packets arrive"],
  "strip.lostHint": ["Hiç gelmeyen paketler", "Packets that never arrived"],
  "strip.bufferHint": ["Oynatmadan önce tutulan ses: titremeyi yutar, gecikmeye eklenir", "Audio held before it plays: it absorbs jitter and adds to the latency"],
  "strip.concealedHint": [
    "Gelmeyen ya da geç gelen paketlerin yerine tahminle doldurulan ses parçaları",
    "Bits of audio filled in by guessing, for packets that were lost or came too late",
  ],
  "strip.restoredHint": [
    "Kaybolan paketlerin sonraki paketin taşıdığı kopyadan aynen geri alınanları",
    "Lost packets recovered whole from the copy the next packet carries",
  ],
  "strip.silenceHint": ["Eşten son paketten beri geçen süre", "Time since the last packet from the peer"],
  "strip.underrunsHint": [
    "Tampon boşaldığı için oynatmanın bir an durduğu kezler",
    "Times the buffer ran dry and playing stopped for a moment",
  ],
  "via.loopback": ["bu bilgisayar", "this computer"],
  "via.lan": ["yerel ağ", "local network"],
  "via.public": ["internet", "internet"],
  "pan.centre": ["Orta", "Centre"],
  "pan.left": ["Sol {amount}", "L {amount}"],
  "pan.right": ["Sağ {amount}", "R {amount}"],
  "unit.ms": ["{value} ms", "{value} ms"],
  "unit.msUnder": ["< {value} ms", "< {value} ms"],
  "unit.s": ["{value} sn", "{value} s"],
  "unit.db": ["{value} dB", "{value} dB"],
  "unit.none": ["—", "—"],

  "signin.button": ["Giriş yap", "Sign in"],
  "signin.cancel": ["Girişi iptal et", "Cancel sign-in"],
  "signin.starting": ["Yerel giriş dinleyicisi açılıyor…", "Opening the local sign-in listener…"],
  "signin.listenerFailed": ["Yerel giriş dinleyicisi açılamadı", "The local sign-in listener could not be opened"],
  "signin.foreignListener": [
    "Giriş için seçilen yerel bağlantı noktasında başka bir program yanıt verdi; giriş güvenle yapılamadı, yeniden dene.",
    "Another program answered on the local port chosen for signing in; sign-in could not be done safely, try again.",
  ],
  "signin.waiting": ["Tarayıcında girişi tamamla…", "Finish signing in in your browser…"],
  "signin.done": ["Giriş yapıldı", "Signed in"],
  "signin.refused": ["Giriş reddedildi; yeniden dene.", "Sign-in was refused; try again."],
  "signin.timeout": ["Giriş zaman aşımına uğradı.", "Sign-in timed out."],
  "signin.cancelled": ["Giriş iptal edildi.", "Sign-in cancelled."],
  "signin.noWindow": ["Giriş yalnızca eklentinin penceresinde yapılabilir.", "Signing in needs the plug-in's window."],
};

export const LANGUAGES = ["tr", "en"];

export function pickLanguage(language) {
  return String(language ?? "").toLowerCase().startsWith("tr") ? "tr" : "en";
}

let current = pickLanguage(globalThis.navigator?.language);

export function language() {
  return current;
}

export function setLanguage(lang) {
  current = pickLanguage(lang);
}

// The text for key in the current language with {placeholders} filled. An unknown key shows
// itself, so a missing entry is visible instead of blank.
export function t(key, params = {}) {
  const entry = TABLE[key];
  if (!entry) return key;
  const text = entry[current === "tr" ? 0 : 1];
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

export function hasKey(key) {
  return Object.hasOwn(TABLE, key);
}

// Numbers in the language's own way (a decimal comma in Turkish).
export function formatNumber(value, digits = 0) {
  return new Intl.NumberFormat(current === "tr" ? "tr-TR" : "en-GB", {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value);
}

// Fills the static texts of the document: data-t (text), data-t-placeholder, data-t-label
// (aria-label), data-t-title (a tooltip).
export function translateDocument(root) {
  for (const node of root.querySelectorAll("[data-t]")) node.textContent = t(node.dataset.t);
  for (const node of root.querySelectorAll("[data-t-placeholder]")) node.placeholder = t(node.dataset.tPlaceholder);
  for (const node of root.querySelectorAll("[data-t-label]")) node.setAttribute("aria-label", t(node.dataset.tLabel));
  for (const node of root.querySelectorAll("[data-t-title]")) node.title = t(node.dataset.tTitle);
}
