// serde_json's side of the whole-process rows of bench/json_peer.sh: opens one device list, reads it as
// typed records, saves it compact and then indented, and exits; the same work as json_whole.cpp.
//
//   serde-whole DOC.json OUT_DIR              writes OUT_DIR/compact.json and OUT_DIR/indented.json
//   serde-whole --writes N DOC.json OUT_DIR   N rounds of both saves, printing the MB/s of every write
//
// Each file is saved as the studio saves: a temporary file in the same folder, written through a
// buffered writer, fsynced, renamed over the target, and the folder fsynced.
use serde::{Deserialize, Serialize};
use std::fs::File;
use std::io::BufWriter;
use std::path::Path;

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
enum DeviceProtocol { ArtNet, Tpm2, Sacn }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
enum DeviceStatus { Connected, Disconnected, Error(String) }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
enum LedType { RGB, RGBW, RGBCCT, CCT }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
enum MatrixStart { ObenLinks, ObenRechts, UntenLinks, UntenRechts }

fn d_start() -> MatrixStart { MatrixStart::ObenLinks }
fn d_true() -> bool { true }
fn d_4000() -> u16 { 4000 }
fn d_100() -> u8 { 100 }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
struct ConnectionInfo { ip: String, port: u16 }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
struct LedFixture {
    id: String,
    name: String,
    led_type: LedType,
    start_address: u16,
    universe: u16,
    led_count: usize,
    #[serde(default)] pixel_offset: usize,
    #[serde(default)] color_order: Vec<u8>,
    #[serde(default = "d_4000")] color_temperature_kelvin: u16,
    #[serde(default)] matrix_breite: usize,
    #[serde(default = "d_true")] matrix_serpentin: bool,
    #[serde(default)] matrix_vertikal: bool,
    #[serde(default = "d_start")] matrix_start: MatrixStart,
    #[serde(default)] channel_align: bool,
    #[serde(default)] reverse: bool,
}

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
struct FixtureGruppe { id: String, name: String, fixture_ids: Vec<String> }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
struct ControllerPort {
    name: String,
    pixel_count: u16,
    start_address: u16,
    start_universe: u16,
    led_type: LedType,
    #[serde(default)] ist_aux: bool,
}

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
struct ExportKonfiguration { ports: Vec<ControllerPort>, controller_port_anzahl: u16 }

#[allow(dead_code)]
#[derive(Deserialize, Serialize)]
struct Device {
    id: String,
    name: String,
    protocol: DeviceProtocol,
    connection: ConnectionInfo,
    fixtures: Vec<LedFixture>,
    status: DeviceStatus,
    #[serde(default)] export_konfiguration: Option<ExportKonfiguration>,
    #[serde(default)] fixture_gruppen: Vec<FixtureGruppe>,
    #[serde(default = "d_100")] sacn_priority: u8,
}

fn save(path: &Path, write: impl FnOnce(&mut BufWriter<File>) -> serde_json::Result<()>) -> std::io::Result<()> {
    let dir = path.parent().unwrap();
    let temp = dir.join(format!(".{}.tmp-{}", path.file_name().unwrap().to_string_lossy(), std::process::id()));
    let mut out = BufWriter::new(File::create(&temp)?);
    write(&mut out)?;
    let file = out.into_inner().map_err(|e| e.into_error())?;
    file.sync_all()?;
    drop(file);
    std::fs::rename(&temp, path)?;
    File::open(dir)?.sync_all()
}

fn main() {
    let mut args: Vec<String> = std::env::args().skip(1).collect();
    let mut rounds = 0usize;
    if args.first().map(|a| a == "--writes").unwrap_or(false) && args.len() > 1 {
        rounds = args[1].parse().expect("a number of rounds");
        args.drain(0..2);
    }
    if args.len() != 2 {
        eprintln!("usage: serde-whole [--writes N] DOC.json OUT_DIR");
        std::process::exit(2);
    }
    let text = std::fs::read_to_string(&args[0]).expect("a readable device list");
    let devices: Vec<Device> = serde_json::from_str(&text).expect("a device list");
    let out = Path::new(&args[1]);
    let compact = out.join("compact.json");
    let indented = out.join("indented.json");
    if rounds == 0 {
        save(&compact, |w| serde_json::to_writer(w, &devices)).expect("compact saved");
        save(&indented, |w| serde_json::to_writer_pretty(w, &devices)).expect("indented saved");
        return;
    }
    for round in 1..=rounds {
        for (name, path) in [("compact", &compact), ("pretty", &indented)] {
            let t0 = std::time::Instant::now();
            if name == "compact" {
                save(path, |w| serde_json::to_writer(w, &devices)).expect("compact saved");
            } else {
                save(path, |w| serde_json::to_writer_pretty(w, &devices)).expect("indented saved");
            }
            let s = t0.elapsed().as_secs_f64();
            let bytes = std::fs::metadata(path).unwrap().len();
            println!("serde write_{} {} bytes={} ms={:.3} mbps={:.1}", name, round, bytes, s * 1e3, bytes as f64 / 1e6 / s);
        }
    }
}
