#!powershell
# vennic_update for Windows hosts, which run PowerShell modules only: runs vennic-cli.exe update
# and returns its report, as vennic_update.py does elsewhere. Documented in win_vennic_update.py.

#AnsibleRequires -CSharpUtil Ansible.Basic
#Requires -Module Ansible.ModuleUtils.AddType
#Requires -Module Ansible.ModuleUtils.ArgvParser

$argument_spec = @{
    options = @{
        devices = @{ type = "list"; elements = "str" }
        image = @{ type = "path"; required = $true }
        model = @{ type = "str"; required = $true }
        cli = @{ type = "path" }
        jobs = @{ type = "int" }
        canary = @{ type = "int" }
        max_failures = @{ type = "int" }
        timeout_ms = @{ type = "int" }
        retries = @{ type = "int" }
        retransmit = @{ type = "str"; choices = "adaptive", "fixed" }
        windowsize = @{ type = "int" }
        blksize = @{ type = "int" }
        rollover = @{ type = "int"; choices = 0, 1 }
        report = @{ type = "path" }
        reports_dir = @{ type = "path" }
        retry_failed = @{ type = "path" }
        force = @{ type = "bool"; default = $false }
    }
    required_one_of = @(, @("devices", "retry_failed"))
    supports_check_mode = $true
}
$module = [Ansible.Basic.AnsibleModule]::Create($args, $argument_spec)

# Module parameter and the vennic-cli update option it becomes, passed only when the parameter is
# set. tests/ansible/option_lists_test.py holds this list and $argument_spec against vennic-cli's
# own table of options.
$transferOptions = [ordered]@{
    jobs = "--jobs"
    canary = "--canary"
    max_failures = "--max-failures"
    timeout_ms = "--timeout-ms"
    retries = "--retries"
    retransmit = "--retransmit"
    windowsize = "--windowsize"
    blksize = "--blksize"
    rollover = "--rollover"
    retry_failed = "--retry-failed"
}

$module.Result.updated = @()
$module.Result.not_updated = @()
$module.Result.skipped_by_record = @()
$devices = @($module.Params.devices | Where-Object { $null -ne $_ })
if ($devices.Count -eq 0 -and -not $module.Params.retry_failed) {
    $module.FailJson("devices names no device")
}

$cli = $module.Params.cli
if ($cli) {
    if (-not (Test-Path -LiteralPath $cli -PathType Leaf)) {
        $module.FailJson("vennic-cli is not an executable file at $cli")
    }
}
else {
    $found = Get-Command -Name "vennic-cli.exe" -CommandType Application -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if (-not $found) {
        $module.FailJson("vennic-cli is not on the PATH of the managed host; install the package or set cli")
    }
    $cli = $found.Path
}

# The last line that says something, past the hint vennic-cli adds to a command line it did not
# understand.
Function Get-LastLine([string]$Text) {
    $hint = "Run with --help for more information."
    $lines = @($Text -split "`r?`n" | Where-Object { $_.Trim() -and $_.Trim() -ne $hint })
    if ($lines.Count -gt 0) { $lines[-1] } else { "" }
}

# What follows Prefix on each line of Text that starts with it.
Function Get-LinesAfter([string]$Text, [string]$Prefix) {
    @($Text -split "`r?`n" | Where-Object { $_.StartsWith($Prefix, [System.StringComparison]::Ordinal) } |
        ForEach-Object { $_.Substring($Prefix.Length).Trim() })
}

Function Get-Why($Run, [string]$Otherwise) {
    $why = Get-LastLine $Run.stderr
    if (-not $why) { $why = Get-LastLine $Run.stdout }
    if (-not $why) { $why = $Otherwise }
    $why
}

# vennic-cli runs with --end-with-parent: when this module's process ends, however it ends,
# vennic-cli stops as on a first Ctrl+C, records the devices it had not finished as interrupted
# and writes its report; the uploads it started end with it. No job object ends it here: one
# that ended it with this process would end it before its report is written.
Add-CSharpType -AnsibleModule $module -References @'
using System.Diagnostics;
using System.Text;

namespace Vennic.Fleet
{
    public class CliRun
    {
        public int rc;
        public string stdout;
        public string stderr;
    }

    public static class Cli
    {
        // Runs program with the command line arguments (its arguments, quoted as Windows
        // programs read them) and returns its exit status and output.
        public static CliRun Run(string program, string arguments)
        {
            ProcessStartInfo start = new ProcessStartInfo(program, arguments);
            start.UseShellExecute = false;
            start.CreateNoWindow = true;
            start.RedirectStandardInput = true;
            start.RedirectStandardOutput = true;
            start.RedirectStandardError = true;
            start.StandardOutputEncoding = new UTF8Encoding(false);
            start.StandardErrorEncoding = new UTF8Encoding(false);
            using (Process process = Process.Start(start))
            {
                process.StandardInput.Close();
                var stdout = process.StandardOutput.ReadToEndAsync();
                string stderr = process.StandardError.ReadToEnd();
                process.WaitForExit();
                CliRun run = new CliRun();
                run.rc = process.ExitCode;
                run.stdout = stdout.Result;
                run.stderr = stderr;
                return run;
            }
        }
    }
}
'@

Function Invoke-Cli([string[]]$Arguments) {
    $module.Result.cmd = @($cli) + $Arguments
    $run = [Vennic.Fleet.Cli]::Run($cli, (Argv-ToString -arguments $Arguments))
    $module.Result.rc = $run.rc
    $module.Result.stdout = $run.stdout
    $module.Result.stderr = $run.stderr
    $run
}

# What tells one file at Path from another written there later; $null when there is none.
Function Get-FileIdentity([string]$Path) {
    $item = Get-Item -LiteralPath $Path -Force -ErrorAction SilentlyContinue
    if ($null -eq $item) { return $null }
    "$($item.Length) $($item.CreationTimeUtc.Ticks) $($item.LastWriteTimeUtc.Ticks)"
}

# The report vennic-cli wrote at Path in this run, or $null (missing, older, unreadable).
Function Read-Report([string]$Path, $IdentityBefore) {
    $identity = Get-FileIdentity $Path
    if ($null -eq $identity -or $identity -eq $IdentityBefore) { return $null }
    try {
        $text = [System.IO.File]::ReadAllText($Path, [System.Text.Encoding]::UTF8)
        $report = ConvertFrom-Json -InputObject $text
    }
    catch {
        return $null
    }
    if ($null -eq $report -or $report.PSObject.Properties.Name -notcontains "devices") {
        return $null
    }
    $report
}

$reportsDir = $module.Params.reports_dir

$arguments = @("update", "--end-with-parent", "--file", $module.Params.image, "--device", $module.Params.model)
foreach ($address in $devices) {
    $arguments += @("--address", $address)
}
foreach ($name in $transferOptions.Keys) {
    if ($null -ne $module.Params[$name]) {
        $arguments += @($transferOptions[$name], [string]$module.Params[$name])
    }
}
# vennic-cli keeps the site's records: every run's report as a new file in reports_dir, and no
# device sent the image its last record there says it took for this model, unless force. It
# names the devices it skips so ("Skipped by its record: ADDRESS" in a dry run, and the report's
# skipped_by_record), the earlier report's updated devices in a second pass too.
if ($reportsDir) {
    $arguments += @("--records", $reportsDir)
}
if ($module.Params.force) {
    $arguments += @("--force")
}

# Every check of an update, and nothing sent.
if ($module.CheckMode) {
    $run = Invoke-Cli ($arguments + @("--dry-run"))
    $module.Result.skipped_by_record = @(Get-LinesAfter $run.stdout "Skipped by its record: ")
    if ($run.rc -ne 0) {
        $module.FailJson((Get-Why $run "vennic-cli update --dry-run exited with $($run.rc)"))
    }
    $would = @($run.stdout -split "`r?`n" | Where-Object { $_.StartsWith("  ") } | ForEach-Object { $_.Trim() })
    if ($module.DiffMode) {
        $module.Diff.before = ""
        $module.Diff.after = ($would | ForEach-Object { "${_}: $($module.Params.model)`n" }) -join ""
    }
    $module.Result.changed = $would.Count -gt 0
    $module.Result.msg = "$($would.Count) device(s) would be updated; " +
        "$($module.Result.skipped_by_record.Count) skipped by their record"
    if ($would.Count -eq 0 -and $module.Result.skipped_by_record.Count -gt 0) {
        $module.Result.msg = "every device took this image already, by its record"
    }
    $module.ExitJson()
}

# The report goes to the report path when there is one (and with reports_dir to a new file there
# as well); with reports_dir alone to that new file, which vennic-cli names; or else to the
# module's own temporary folder, removed at its end.
$reportPath = $module.Params.report
if (-not $reportPath -and -not $reportsDir) {
    $reportPath = Join-Path $module.Tmpdir "report.json"
}
$before = $null
if ($reportPath) {
    $arguments += @("--report", $reportPath)
    $before = Get-FileIdentity $reportPath
}
$run = Invoke-Cli $arguments
$report = $null
if ($reportPath) {
    $report = Read-Report $reportPath $before
}
else {
    $printed = @(Get-LinesAfter $run.stdout "Record of this run: ")
    if ($printed.Count -gt 0) {
        # vennic-cli's own name for it (the UTC time of the run), the end of the path it printed.
        $reportPath = Join-Path $reportsDir (($printed[-1] -split '[\\/]')[-1])
        $module.Result.report_path = $reportPath
        $report = Read-Report $reportPath $null
    }
}
$skipped = @()
if ($null -ne $report -and $report.PSObject.Properties.Name -contains "skipped_by_record") {
    $skipped = @($report.skipped_by_record | Where-Object { $_ -is [string] })
}
$module.Result.skipped_by_record = $skipped
$sent = @($devices | Where-Object { $skipped -notcontains $_ })

# Addresses compared exactly: the report names each device as it was given.
$results = New-Object -TypeName 'System.Collections.Generic.Dictionary[string, object]'
if ($null -ne $report) {
    foreach ($device in @($report.devices)) {
        if ($null -ne $device -and $device.PSObject.Properties.Name -contains "address") {
            $results[[string]$device.address] = $device
        }
    }
}
$updated = @()
$notUpdated = @()
$why = @()
# A second pass adds the devices of the earlier report.
$named = @($sent) + @($results.Keys | Where-Object { $sent -notcontains $_ })
foreach ($address in $named) {
    if ($results.ContainsKey($address) -and $results[$address].result -ceq "updated") {
        $updated += $address
    }
    else {
        $notUpdated += $address
        if ($results.ContainsKey($address)) {
            $why += "$address ($($results[$address].result): $($results[$address].message))"
        }
        else {
            $why += "$address (not in the report)"
        }
    }
}
$module.Result.updated = $updated
$module.Result.not_updated = $notUpdated
$module.Result.changed = $updated.Count -gt 0

if ($null -eq $report) {
    $module.FailJson("vennic-cli update wrote no report (exit $($run.rc)): " + (Get-Why $run "no message"))
}
$module.Result.report = $report
if ($report.refused) {
    $module.FailJson([string]$report.refused)
}
if ($notUpdated.Count -gt 0 -or $run.rc -ne 0) {
    $detail = if ($why.Count -gt 0) { $why -join "; " } else { Get-LastLine $run.stderr }
    $module.FailJson("$($notUpdated.Count) of $($named.Count) device(s) not updated: $detail")
}
$module.Result.msg = "$($updated.Count) of $($named.Count) device(s) updated; " +
    "$($module.Result.skipped_by_record.Count) skipped by their record"
if ($named.Count -eq 0 -and $skipped.Count -gt 0) {
    $module.Result.msg = "every device took this image already, by its record"
}
$module.ExitJson()
