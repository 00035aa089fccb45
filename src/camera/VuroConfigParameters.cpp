/*
 * Expands a fixed table of platform parameter groups into full dotted names, reads each through
 * the parameter library and writes the readable ones to a text file. Open has to come before
 * GenerateBugReport, since without a handle the file is created but stays empty. ParameterNames
 * does the expansion and needs no handle. The handle, the last error and the last value are fields
 * that the reads reuse, so errors and values are released between reads and the destructor frees
 * what is left.
 */
#include "camera/VuroConfigParameters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "vuro/VuParameter.h"

namespace {

// The platform parameters of the report: a group and its parameters per row. A group component written
// "<Letters><a>-<Letters><b>" stands for each member from a to b.
const struct {
  // Dots separate the components, and a range covers one whole component: "root.Image.I0-I7.MPEG"
  // is eight groups. A digit without a dash, as in "eth0" or "H264", has no special meaning.
  const char* group;
  // Separated by commas alone. Split trims nothing, so a blank after a comma would become part of
  // the name asked for. Ranges are not expanded here, which is why Cam1Port to Cam8Port are
  // written out.
  const char* parameters;
} kParameterTable[] = {
    {"root.Bandwidth", "Limit"},
    {"root.BasicDeviceInfo", "BasicDeviceInfo"},
    {"root.Brand", "Brand,ProdFullName,ProdNbr,ProdShortName,ProdType,ProdVariant,WebURL"},
    {"root.HTTPS", "AllowSSLV3,AllowTLS1,AllowTLS11,Ciphers,Enabled,Port"},
    {"root.Image", "DateFormat,MaxViewers,MotionDetection,NbrOfConfigs,OverlayPath,OwnDateFormat,OwnDateFormatEnabled,OwnTimeFormat,OwnTimeFormatEnabled,PrivacyMaskType,Referrers,ReferrersEnabled,RFCCompliantMultipartEnabled,TimeFormat,TimeResolution,TriggerDataEnabled"},
    {"root.Image.I0-I7", "Enabled,Name,Source"},
    {"root.Image.I0-I7.Appearance", "ColorEnabled,Compression,MirrorEnabled,Resolution,Rotation"},
    {"root.Image.I0-I7.MPEG", "Complexity,ConfigHeaderInterval,FrameSkipMode,ICount,PCount,UserDataEnabled,UserDataInterval,ZChromaQPMode,ZFpsMode,ZGopMode,ZMaxGopLength,ZMinFps,ZStrength"},
    {"root.Image.I0-I7.MPEG.H264", "Profile,PSEnabled"},
    {"root.Image.I0-I7.Overlay", "Enabled,XPos,YPos"},
    {"root.Image.I0.Overlay.MaskWindows", "Color"},
    {"root.Image.I0-I7.RateControl", "MaxBitrate,Mode,Priority,TargetBitrate"},
    {"root.Image.I0-I7.SizeControl", "MaxFrameSize"},
    {"root.Image.I0-I7.Stream", "Duration,FPS,NbrOfFrames"},
    {"root.Image.I0-I7.Text", "BGColor,ClockEnabled,Color,DateEnabled,Position,String,TextEnabled,TextSize"},
    {"root.Image.I0-I7.TriggerData", "IOEnabled,MotionDetectionEnabled,MotionLevelEnabled,TamperingEnabled,UserTriggers"},
    {"root.ImageSource", "MotionDetection,NbrOfSources"},
    {"root.ImageSource.I0", "CaptureFrequency,Name"},
    {"root.ImageSource.I0.DayNight", "IrCutFilter,ShiftLevel"},
    {"root.ImageSource.I0.DCIris", "Enabled"},
    {"root.ImageSource.I0.Sensor", "AspectRatio,Brightness,ColorLevel,Contrast,CoordX,CoordY,Exposure,ExposurePriority,ExposurePriorityLowlight,ExposurePriorityNormal,ExposureValue,ExposureWindow,LocalContrast,ManualGain,ManualGainControl,ManualShutter,ManualShutterControl,MaxAutoGainControlLowlight,MaxAutoGainControlNormal,MaxExposureTime,MaxFastShutter,MaxGain,MaxSlowShutter,MinExposureTime,MinGain,Sharpness,WDR,WhiteBalance,WhiteBalanceWindow,WhiteBalanceXstart,WhiteBalanceXstop,WhiteBalanceYstart,WhiteBalanceYstop"},
    {"root.ImageSource.I0.Sensor.CustomExposureWindow", "NbrOfConfigs,Weight"},
    {"root.ImageSource.I0.Sensor.CustomExposureWindow.C0", "Bottom,Left,Right,Top,WindowType"},
    {"root.Input", "NbrOfInputs"},
    {"root.IOPort.I0-I1", "Configurable,Direction"},
    {"root.IOPort.I0.Input", "Name,Trig"},
    {"root.IOPort.I1.Output", "Active,Button,DelayTime,Mode,Name,PulseTime"},
    {"root.Layout", "AMCRecordMedia,Vuro,DefaultJoystickMode,DefaultStreamProfile,DefaultVideoFormat,EnableBasicSetup,H264InstallationEnabled,InstantReplayEnabled,InstantReplayTimeOffset,LiveViewVideo,OwnHomePageEnabled,OwnHomePagePath,PlainConfigEnabled,SetupLinkEnabled,ShowMediaToolbar,ShowRelCrossEnabled,ShowSceneProfileSelector,ShowVideoFormatDropDown,SnapshotEnabled,ViewerIE,ViewerOther"},
    {"root.Layout.CustomLink.C0-C3", "Enabled,Name,URL,Usage"},
    {"root.Layout.Trigger.T0-T7", "Enabled"},
    {"root.Network", "BootProto,Broadcast,DefaultRouter,DNSServer1,DNSServer2,DomainName,Enabled,HostName,IPAddress,Media,SubnetMask,tcpECN"},
    {"root.Network.VuroNS", "CheckIPAddress,CheckPeriod,CheckTTL,Enabled,LockButton,ServerLink,ServerList,ServerPath,UpdatePeriod"},
    {"root.Network.Bonjour", "Enabled,FriendlyName"},
    {"root.Network.DHCP", "VendorClass"},
    {"root.Network.DNSUpdate", "DNSName,Enabled,TTL"},
    {"root.Network.eth0", "Broadcast,IPAddress,MACAddress,SubnetMask"},
    {"root.Network.eth0.IPv6", "IPAddresses"},
    {"root.Network.Filter", "Enabled"},
    {"root.Network.Filter.Input", "AcceptAddresses,Policy"},
    {"root.Network.Filter.Log", "Enabled"},
    {"root.Network.FTP", "Enabled"},
    {"root.Network.HTTP", "AuthenticationPolicy,AuthenticationPolicySet,AuthenticationWithQop"},
    {"root.Network.Interface.I0", "SystemDevice"},
    {"root.Network.Interface.I0.dot1x", "EAPOLVersion,Enabled,Status"},
    {"root.Network.Interface.I0.dot1x.EAPTLS", "Identity,PrivateKeyPassword"},
    {"root.Network.Interface.I0.Link", "MTU"},
    {"root.Network.IPv6", "AcceptRA,DefaultRouter,DHCPv6,Enabled,IPAddress"},
    {"root.Network.QoS.Class1-Class5", "Desc,DSCP"},
    {"root.Network.Resolver", "NameServer1,NameServer2,NameServerList,ObtainFromDHCP,Search"},
    {"root.Network.Routing", "DefaultRouter"},
    {"root.Network.Routing.IPv6", "DefaultRouter"},
    {"root.Network.RTP", "EndPort,InternallyTaggedMulticastEnabled,MetadataDSCP,NbrOfRTPGroups,StartPort,VideoDSCP"},
    {"root.Network.RTP.R0-R7", "AlwaysMulticastProfile,AlwaysMulticastVideo,TTL,VideoAddress,VideoPort"},
    {"root.Network.RTSP", "AllowClientTransportSettings,AuthenticateOverHTTP,AuthenticateRTSPOverHTTP,Enabled,Port,ProtViewer,Timeout"},
    {"root.Network.RTSPS", "AllowClientTransportSettings,CertificateId,Enabled,Port,Timeout"},
    {"root.Network.SSH", "Enabled"},
    {"root.Network.UPnP", "Enabled,FriendlyName"},
    {"root.Network.UPnP.NATTraversal", "Active,Enabled,ExternalIPAddress,MaxPort,MinPort,Router"},
    {"root.Network.VolatileHostName", "HostName,ObtainFromDHCP"},
    {"root.Network.ZeroConf", "Enabled,IPAddress,SubnetMask"},
    {"root.NetworkLED", "Usage"},
    {"root.NetworkShare.N0", "Address,Name,Password,Port,Share,ShareId,Username"},
    {"root.Output", "NbrOfOutputs"},
    {"root.PowerLED", "Usage"},
    {"root.Properties.AlwaysMulticast", "AlwaysMulticast"},
    {"root.Properties.API.Browser", "Language,rootPwdSetValue,UserGroup"},
    {"root.Properties.API.ClientNotes", "ClientNotes"},
    {"root.Properties.API.HTTP", "AdminPath,Version"},
    {"root.Properties.API.Metadata", "Metadata,Version"},
    {"root.Properties.API.OnScreenControls", "OnScreenControls"},
    {"root.Properties.API.PTZ.Presets", "Version"},
    {"root.Properties.API.RTSP", "RTSPAuth,Version"},
    {"root.Properties.API.WebService", "EntryService,WebService"},
    {"root.Properties.API.WebService.ONVIF", "ONVIF,Version"},
    {"root.Properties.API.WebSocket.RTSP", "RTSP"},
    {"root.Properties.ApiDiscovery", "ApiDiscovery"},
    {"root.Properties.DynamicOverlay", "DynamicOverlay,Version"},
    {"root.Properties.EmbeddedDevelopment", "CacheSize,DefaultCacheSize,EmbeddedDevelopment,Version"},
    {"root.Properties.EmbeddedDevelopment.RuleEngine", "MultiConfiguration"},
    {"root.Properties.Firmware", "BuildDate,BuildNumber,Version"},
    {"root.Properties.FirmwareManagement", "Version"},
    {"root.Properties.GuardTour", "GuardTour,MaxGuardTours,MinGuardTourWaitTime,RecordedTour"},
    {"root.Properties.HTTPS", "HTTPS"},
    {"root.Properties.Image", "Format,NbrOfViews,Resolution,Rotation,ShowSuboptimalResolutions"},
    {"root.Properties.Image.H264", "Profiles"},
    {"root.Properties.ImageSource", "DayNight,DCIris,IrisManager"},
    {"root.Properties.IO", "ManualTriggerNbr"},
    {"root.Properties.LEDControl", "LEDControl"},
    {"root.Properties.LocalStorage", "AutoRepair,ContinuousRecording,DiskEncryption,DiskHealth,ExportRecording,FailOverRecording,LocalStorage,NbrOfContinuousRecordingProfiles,RequiredFileSystem,SDCard,StorageLimit,Version"},
    {"root.Properties.Motion", "MaxNbrOfWindows,Motion"},
    {"root.Properties.NetworkShare", "CIFS,IPV6,NameLookup,NetworkShare"},
    {"root.Properties.PackageManager", "FormatListing,PackageManager"},
    {"root.Properties.PrivacyMask", "MaxNbrOfPrivacyMasks,Polygon,PrivacyMask,Query"},
    {"root.Properties.PTZ", "DigitalPTZ,DriverManagement,DriverModeList,PTZ,PTZOnQuadView,SelectableDriverMode"},
    {"root.Properties.RemoteService", "RemoteService"},
    {"root.Properties.RTC", "RTC"},
    {"root.Properties.Serial", "Serial"},
    {"root.Properties.SRTP", "Acceleration,Authentication,Encryption,SRTP,Version"},
    {"root.Properties.System", "Architecture,HardwareID,Language,LanguageType,SerialNumber,Soc"},
    {"root.Properties.Tampering", "Tampering"},
    {"root.Properties.TemperatureSensor", "Fan,Heater,TemperatureControl,TemperatureSensor"},
    {"root.Properties.VirtualInput", "VirtualInput"},
    {"root.Properties.ZipStream", "ZipStream"},
    {"root.PTZ", "BoaProtPTZOperator,CameraDefault,NbrOfCameras,NbrOfSerPorts"},
    {"root.PTZ.CamPorts", "Cam1Port,Cam2Port,Cam3Port,Cam4Port,Cam5Port,Cam6Port,Cam7Port,Cam8Port"},
    {"root.PTZ.ImageSource.I0", "PTZEnabled"},
    {"root.PTZ.Limit.L1-L8", "MaxFieldAngle,MaxPan,MaxTilt,MaxZoom,MinFieldAngle,MinPan,MinTilt,MinZoom"},
    {"root.PTZ.Preset.P0-P7", "HomePosition,ImageSource,Name"},
    {"root.PTZ.Preset.P0.Position.P1-P2", "Data,Name"},
    {"root.PTZ.Preset.P1-P7.Position.P1", "Data,Name"},
    {"root.PTZ.PTZDriverStatuses", "Driver1Status,Driver2Status,Driver3Status,Driver4Status,Driver5Status,Driver6Status,Driver7Status,Driver8Status"},
    {"root.PTZ.Support.S1-S8", "AbsoluteBrightness,AbsoluteFocus,AbsoluteIris,AbsolutePan,AbsoluteTilt,AbsoluteZoom,ActionNotification,AreaZoom,AutoFocus,AutoIrCutFilter,AutoIris,Auxiliary,BackLight,ContinuousBrightness,ContinuousFocus,ContinuousIris,ContinuousPan,ContinuousTilt,ContinuousZoom,DevicePreset,DigitalZoom,GenericHTTP,IrCutFilter,JoyStickEmulation,LensOffset,OSDMenu,ProportionalSpeed,RelativeBrightness,RelativeFocus,RelativeIris,RelativePan,RelativeTilt,RelativeZoom,ServerPreset,SpeedCtl"},
    {"root.PTZ.UserAdv.U1-U8", "MoveSpeed"},
    {"root.PTZ.UserCtlQueue.U0-U7", "Priority,TimeoutTime,TimeoutType,UseCookie,UserGroup"},
    {"root.PTZ.Various.V1-V8", "CtlQueueing,CtlQueueLimit,CtlQueuePollTime,HomePresetSet,Locked,MaxProportionalSpeed,PanEnabled,ProportionalSpeedEnabled,ReturnToOverview,SpeedCtlEnabled,TiltEnabled,ZoomEnabled"},
    {"root.Recording", "DefaultDiskId,DefaultSplitDuration"},
    {"root.RemoteService", "ClientCert,DSCP,Enabled,LogFile,ProxyAuth,ProxyLogin,ProxyPassword,ProxyPort,ProxyServer,ServerList"},
    {"root.SNMP", "DSCP,Enabled,EngineBoots,InitialUserPasswd,InitialUserPasswdSet,V1,V1ReadCommunity,V1WriteCommunity,V2c,V3"},
    {"root.SNMP.Trap", "Enabled"},
    {"root.SNMP.Trap.T0", "Address,Community"},
    {"root.SNMP.Trap.T0.AuthFail", "Enabled"},
    {"root.SNMP.Trap.T0.ColdStart", "Enabled"},
    {"root.SNMP.Trap.T0.LinkUp", "Enabled"},
    {"root.SNMP.Trap.T0.WarmStart", "Enabled"},
    {"root.SOCKS", "Enabled,LocalNetworks,Password,Server,ServerPort,ServerType,UserName"},
    {"root.StatusLED", "FlashInterval,Usage"},
    {"root.Storage", "MountDir"},
    {"root.Storage.S0-S2", "AutoRepair,CleanupLevel,CleanupMaxAge,CleanupPolicyActive,DeviceNode,DiskID,ExtraMountOptions,FileSystem,FriendlyName,Locked,MountOnBoot,RequiredFileSystem"},
    {"root.StreamCache", "MaxGroups,Size"},
    {"root.StreamCache.S0", "Enabled,Options,RequestedLengthTime"},
    {"root.StreamProfile", "MaxGroups"},
    {"root.StreamProfile.S0", "Description,Name,Parameters"},
    {"root.System", "AccessLog,AlternateBoaPort,BoaDSCP,BoaKeepAliveTimeout,BoaPort,BoaProtViewer,CaptureFrequencySet,EditCgi,HTTPAuthRTSPOverHTTP,HTTPWatchDog,rootPwdSet,SkipDigestUriValidation"},
    {"root.System.BoaGroupPolicy", "admin,operator,viewer"},
    {"root.System.EmbeddedDevelopment", "VaconfigFilter"},
    {"root.System.PreventDoSAttack", "ActivatePasswordThrottling,DoSBlockingPeriod,DoSPageCount,DoSPageInterval,DoSSiteCount,DoSSiteInterval"},
    {"root.Tampering.T0", "DarkDetectionEnabled,DarkThreshold,MinDuration"},
    {"root.TemperatureControl.Sensor.S0-S1", "Name,TriggerHigh,TriggerLow"},
    {"root.Time", "ObtainFromDHCP,POSIXTimeZone,ServerDate,ServerTime,SyncSource"},
    {"root.Time.DST", "Enabled"},
    {"root.Time.NTP", "Server,VolatileServer"},
};

// Empty text gives no parts, two separators in a row give an empty part between them, and a
// separator at the very end adds none: "a,,b," gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// "I0-I7" into I0 ... I7; any other component stays as it is.
std::vector<std::string> ExpandComponent(const std::string& component) {
  // For "Class1-Class5" the dash is at index 6 and the first digit at 5, so the letters are
  // "Class", the second half is "Class5" and the bounds are 1 and 5.
  size_t dash = component.find('-');
  size_t digits = component.find_first_of("0123456789");
  // Only a dash with a digit somewhere before it can be a range. "root", "I0" and "dot1x" have no
  // dash and come back as the single member, as would "a-b1", whose first digit follows the dash.
  if (dash == std::string::npos || digits == std::string::npos || digits > dash) return {component};
  const std::string letters = component.substr(0, digits);
  const std::string second = component.substr(dash + 1);
  // Both halves must begin with the same letters, otherwise the text is kept as one name. A match
  // also means that second is at least as long as letters, which the pointer offset for the upper
  // bound relies on.
  if (second.compare(0, letters.size(), letters) != 0) return {component};
  // atoi stops at the first character that is no digit, so "0-I7" reads as 0 and the dash needs no
  // cutting off.
  int from = std::atoi(component.c_str() + digits);
  int to = std::atoi(second.c_str() + letters.size());
  std::vector<std::string> members;
  // Both ends are included. Bounds in falling order would give no member, and ExpandGroup would
  // then yield no group for the row. Leading zeros are lost: "I01-I02" would give I1 and I2.
  for (int i = from; i <= to; ++i) members.push_back(letters + std::to_string(i));
  return members;
}

// Builds the names from left to right, extending each prefix made so far by the members of the
// next component. "root.Network.RTP.R0-R7" stays one prefix for three components and becomes eight
// at the fourth.
std::vector<std::string> ExpandGroup(const std::string& group) {
  // One empty prefix to start from; with an empty list the loop below would have nothing to extend
  // and the result would be empty for any group.
  std::vector<std::string> groups = {""};
  for (const std::string& component : Split(group, '.')) {
    std::vector<std::string> next;
    // Prefixes form the outer loop, so with two ranges in a group the last would vary fastest:
    // "A0-A1.B0-B1" gives A0.B0, A0.B1, A1.B0, A1.B1. The empty prefix gets no dot, or the names
    // would begin with one.
    for (const std::string& prefix : groups)
      for (const std::string& member : ExpandComponent(component))
        next.push_back(prefix.empty() ? member : prefix + "." + member);
    // Replaced only after all prefixes are extended, because the loop above iterates over groups
    // itself.
    groups = next;
  }
  return groups;
}

}  // namespace

// Lists all parameters of one group member before moving on to the next. The row
// "root.Image.I0-I7" with "Enabled,Name,Source" gives 24 names: root.Image.I0.Enabled,
// root.Image.I0.Name, root.Image.I0.Source, then root.Image.I1.Enabled and so on.
std::vector<std::string> VuroConfigParameters::ParameterNames() {
  std::vector<std::string> names;
  // The loop takes its end from the array's size, so the table needs no closing row. A row's place
  // decides where its lines appear in the report.
  for (const auto& row : kParameterTable) {
    for (const std::string& group : ExpandGroup(row.group))
      for (const std::string& parameter : Split(row.parameters, ','))
        names.push_back(group + "." + parameter);
  }
  return names;
}

VuroConfigParameters::~VuroConfigParameters() {
  // g_error_free must not be given null, hence the test, while g_free accepts it.
  if (error_) g_error_free(error_);
  g_free(value_);
  // The handle belongs to this object, so a caller that kept the pointer from Open must neither
  // free it nor use it after this.
  if (handle_) vu_parameter_free(handle_);
}

// Keeps the handle for GenerateBugReport and returns the same pointer. On a refusal, an error the
// library set stays in error_ until the first round of GenerateBugReport or the destructor frees
// it.
VuParameter* VuroConfigParameters::Open(const char* appName) {
  handle_ = vu_parameter_new(appName, &error_);
  return handle_;
}

// Works through the names one by one; a name that cannot be read leaves no line and does not stop
// the rest.
void VuroConfigParameters::GenerateBugReport(const char* folder) {
  char path[256];
  // The file name with its slash takes 18 characters, so a folder of up to 237 fits: 237 + 18 =
  // 255, and the terminator fills the buffer. snprintf returns the length the whole text needs,
  // not the length written, which is how a cut is noticed. Mode "w" empties a report left from
  // before.
  int length = std::snprintf(path, sizeof path, "%s/axconfigparam.txt", folder ? folder : "");
  // A longer path would be cut into another file's name: it is refused like a file that does not open.
  FILE* file = length >= 0 && static_cast<size_t>(length) < sizeof path ? std::fopen(path, "wt") : nullptr;
  if (!file) {
    // For a path that was too long this prints the cut text, its first 255 characters.
    std::printf("VuroConfigParameters::%s() - File[%s] Open FAILED!\n", "GenerateBugReport", path);
    return;
  }
  for (const std::string& name : ParameterNames()) {
    // Room for 127 characters; no name made from the table comes near that, so none is cut.
    char key[128];
    std::snprintf(key, sizeof key, "%s", name.c_str());
    // Every value read is released before the next read.
    g_free(value_);
    // g_free leaves the pointer dangling. Without this, a read that fails and sets no value would
    // have the next round, or the destructor, free the same memory twice.
    value_ = nullptr;
    if (handle_ && vu_parameter_get(handle_, key, &value_, &error_)) {
      char line[256];
      // A parameter that is read but has no value still gets its line, as "name=".
      std::snprintf(line, sizeof line, "%s=%s\n", key, value_ ? value_ : "");
      std::fputs(line, file);
    } else if (error_) {
      // GLib expects the error pointer to be null when a call begins, so a failed read's error is
      // freed and reset before the next name.
      g_error_free(error_);
      error_ = nullptr;
    }
  }
  std::fclose(file);
}
